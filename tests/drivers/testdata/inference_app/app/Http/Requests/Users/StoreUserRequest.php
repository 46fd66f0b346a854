<?php

namespace App\Http\Requests\Users;

use Illuminate\Foundation\Http\FormRequest;

class StoreUserRequest extends FormRequest
{
    public function authorize(): bool
    {
        return true;
    }

    /**
     * The array below is what the API documents.
     */
    public function rules(): array
    {
        $unused = ['ignored' => 'string'];

        return [
            'name' => 'required|string|max:255',
            'email' => 'required|email|unique:users',
            "password" => ['required', 'string', 'min:8', 'confirmed'],
            'tags' => 'array',
            'tags.*' => 'string',
            'starts_at' => 'nullable|date_format:Y-m-d H:i',
            'avatar' => 'image|max:2048',
            'meta' => 'json',
            'team_id' => 'required_with:role|integer',
            'role' => UserRole::DEFAULT,
        ];
    }
}
