<?php

namespace App\Http\Requests;

use Illuminate\Foundation\Http\FormRequest;

class StoreUserRequest extends FormRequest
{
    public function authorize(): bool
    {
        return true;
    }

    public function rules(): array
    {
        return [
            'name' => 'required|string|max:255',
            'email' => ['required', 'email', 'max:255'],
            'password' => 'required|string|min:8|confirmed',
            'age' => 'nullable|integer|min:18',
            'website' => 'nullable|url',
            'is_active' => 'boolean',
            'roles' => 'required|array',
            'roles.*' => 'string|in:admin,editor,viewer',
            'address.city' => 'required|string',
            'address.zip' => 'nullable|string|max:10',
        ];
    }
}
