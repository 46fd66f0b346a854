<?php

namespace App\Http\Requests\Tag;

use Illuminate\Foundation\Http\FormRequest;

class StoreTag extends FormRequest
{
    public function rules(): array
    {
        $rules = ['label' => 'required|string'];
        if ($this->isMethod('PUT') || $this->isMethod('PATCH')) {
            $rules['label'] = 'sometimes|string';
            $rules['id'] = 'required|integer';
        }

        return $rules + $this->colorRules();
    }

    private function colorRules(): array
    {
        return ['color' => 'nullable|string|size:7', 'label' => 'ignored: the left side wins'];
    }
}
