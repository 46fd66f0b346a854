<?php

namespace App\Http\Controllers;

use App\Http\Requests\Users\StoreUserRequest;
use Illuminate\Http\Request;
use Illuminate\Support\Facades\Validator;

class UserController extends Controller
{
    public function index(Request $request)
    {
        return [];
    }

    // Imported from a sub-namespace of App\Http\Requests.
    public function store(StoreUserRequest $request)
    {
        return $request->validated();
    }

    // Not imported: looked for in app/Http/Requests.
    public function update(UpdateProfileRequest $request, int $id)
    {
        return $request->validated();
    }

    // The base class carries no rules: the inline call is read instead.
    public function search(Request $request): array
    {
        $data = $request->validate([
            'q' => 'required|string|max:100',
            'pattern' => ['nullable', 'regex:/^[a-z\]]+$/'],
            'page' => 'integer|min:1',
        ]);
        return $data;
    }

    protected static function restore(Request $request, $id)
    {
        $validator = Validator::make($request->all(), [
            'reason' => 'required|string',
            'notify' => 'boolean',
        ]);
        return $validator->validate();
    }

    public function destroy($id)
    {
        return response()->noContent();
    }

    public function missingRequest(CreateThingRequest $request)
    {
        return $request;
    }
}
