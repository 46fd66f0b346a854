<?php

namespace Domain\Billing\Requests;

use Illuminate\Foundation\Http\FormRequest;
use Illuminate\Validation\Rule;

class PayInvoice extends FormRequest
{
    public function rules(): array
    {
        return [
            'amount' => 'required|numeric|min:1',
            'currency' => ['required', Rule::in(Currencies::ALL)],
            'reference' => config('billing.reference_rules'),
        ];
    }
}
