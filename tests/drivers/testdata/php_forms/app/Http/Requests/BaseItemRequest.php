<?php

namespace App\Http\Requests;

use App\Support\Limits;
use Illuminate\Foundation\Http\FormRequest;

abstract class BaseItemRequest extends FormRequest
{
    public function rules(): array
    {
        return [
            'name' => 'required|string|max:' . Limits::NAME_MAX,
            'price' => ['required', 'numeric', 'min:0'],
        ];
    }
}
