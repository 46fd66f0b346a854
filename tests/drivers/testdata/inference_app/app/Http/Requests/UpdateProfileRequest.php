<?php

namespace App\Http\Requests;

use Illuminate\Foundation\Http\FormRequest;

class UpdateProfileRequest extends FormRequest
{
    protected function rules()
    {
        return [
            'bio' => 'sometimes|string',
            'website' => 'nullable|url',
            'external_id' => 'uuid',
            'born_on' => 'date',
            'password' => 'confirmed',
            'password_confirmation' => 'string',
        ];
    }
}
