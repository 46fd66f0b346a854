<?php

namespace App\Http\Requests\Account;

use App\Enums\Plan;
use App\Enums\Weekday;
use Illuminate\Foundation\Http\FormRequest;
use Illuminate\Validation\Rule;
use Illuminate\Validation\Rules\Password;
use Vendor\Billing\Interval;

class Register extends FormRequest
{
    public function rules(): array
    {
        return [
            'email' => 'required|email',
            'password' => ['required', 'confirmed', Password::min(12)->mixedCase()->numbers()->symbols()->uncompromised()],
            'pin' => ['nullable', Password::defaults()],
            'plan' => ['required', Rule::enum(Plan::class)],
            'trial_plan' => [Rule::enum(Plan::class)->except([Plan::Business])],
            'day' => ['required', Rule::enum(Weekday::class)],
            'interval' => ['required', Rule::enum(Interval::class)],
        ];
    }
}
