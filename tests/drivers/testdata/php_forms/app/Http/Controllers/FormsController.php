<?php

declare(strict_types=1);

namespace App\Http\Controllers;

use App\Http\Requests\{Item\Store, Tag\StoreTag as TagRequest};
use App\Http\Requests\Item\Store as ItemRequest;
use App\Http\Requests\Account\Register;
use App\Enums\Plan;
use Illuminate\Validation\Rules\Enum;
use Illuminate\Validation\Rules\Password;
use App\Support\Limits;
use Domain\Billing\Requests\PayInvoice;
use Illuminate\Http\Request;
use Illuminate\Support\Facades\Validator;
use Illuminate\Validation\Rule;
use Modules\Blog\Http\Requests\StorePostRequest;

#[Middleware(['throttle' => ']'])]
final class FormsController extends Controller
{
    private const STATUSES = ['draft', 'live'];

    protected $noteRules = ['note' => 'nullable|string|max:200'];

    /** The controller trait's form: $this->validate($request, $rules, $messages). */
    public function trait(Request $request)
    {
        $this->validate($request, [
            'title' => 'required|string|max:' . Limits::TITLE_MAX,
            'status' => ['required', Rule::in(self::STATUSES)],
        ], ['title.required' => 'A title, please']);

        return response()->noContent();
    }

    public function aliased(ItemRequest $request)
    {
        return $request->validated();
    }

    public function grouped(TagRequest $request)
    {
        return $request->validated();
    }

    public function make(Request $request)
    {
        $rules = ['email' => 'required|email'];
        $rules['age'] = 'integer|between:18,99';
        $rules += $this->noteRules;
        if ($request->has('company')) {
            $rules['company'] = 'required|string';
        }
        $validator = Validator::make($request->all(), $rules);

        return $validator->validated();
    }

    public function helper(Request $request)
    {
        return validator($request->all(), $this->addressRules('billing'))->validate();
    }

    public function bag(Request $request)
    {
        $request->validateWithBag('login', [
            'user' => 'required|string',
            'remember' => 'boolean',
        ]);
    }

    public function global()
    {
        $text = <<<TXT
            ]] not code: 'fake' => 'required'
            TXT;
        return request()->validate(['q' => 'required|string|min:3']);
    }

    public function matched(Request $request)
    {
        return $request->validate(match ($request->method()) {
            'PUT' => ['name' => 'required|string'],
            default => ['name' => 'sometimes|string'],
        });
    }

    public function module(StorePostRequest $request)
    {
        return $request->validated();
    }

    public function domain(PayInvoice $request)
    {
        return $request->validated();
    }

    public function register(Register $request)
    {
        return $request->validated();
    }

    /** Rule objects built with new, one of them refined. */
    public function subscribe(Request $request)
    {
        $request->validate([
            'plan' => ['required', (new Enum(Plan::class))->only([Plan::Free, Plan::Team])],
            'secret' => ['required', new Password(10)],
        ]);
    }

    private function addressRules(string $prefix): array
    {
        return [
            "$prefix.street" => 'required|string',
            "{$prefix}.zip" => ['required', 'digits:5'],
        ];
    }
}
