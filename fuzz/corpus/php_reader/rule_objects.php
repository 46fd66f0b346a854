<?php

namespace App\Http\Requests;

use Illuminate\Validation\Rule;
use Illuminate\Validation\Rules\Enum;
use Illuminate\Validation\Rules\Password;

enum Plan: string
{
    case Free = 'free';
    case Team = 'team';
}

class Register extends FormRequest
{
    public function rules(): array
    {
        return [
            'password' => ['required', 'confirmed', Password::min(12)->mixedCase()->numbers()->symbols()],
            'pin' => Password::required(),
            'plan' => ['required', Rule::enum(Plan::class)->except([Plan::Team])],
            'other' => [(new Enum(Plan::class))->only(Plan::Free), new Password(10)],
        ];
    }
}
