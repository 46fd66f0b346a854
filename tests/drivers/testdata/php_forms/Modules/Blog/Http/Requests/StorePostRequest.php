<?php

namespace Modules\Blog\Http\Requests;

use Illuminate\Foundation\Http\FormRequest;

class StorePostRequest extends FormRequest
{
    public const SLUG = 'required|alpha_dash|max:60';

    public function rules()
    {
        return [
            'slug' => static::SLUG,
            'body' => 'required|string',
            'published_at' => 'nullable|date_format:d/m/Y|after:2020-01-01',
        ];
    }
}
