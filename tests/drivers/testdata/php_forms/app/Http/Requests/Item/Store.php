<?php

namespace App\Http\Requests\Item;

use App\Http\Requests\BaseItemRequest;
use Illuminate\Validation\Rule;

/**
 * return ['commented' => 'required'];
 */
class Store extends BaseItemRequest
{
    private const HELP = <<<'MD'
        Not rules: 'name' => 'x', ] ) }
        MD;

    #[\Override]
    public function rules(): array
    {
        // parent::rules() first, then this request's own fields.
        return array_merge(parent::rules(), [
            'sku' => ['required', 'regex:/^[A-Z]{3}-\d{4}$/'],
            'tags' => 'array|min:2',
            'tags.*' => Rule::in(['red', 'green', 'blue']), # one of three
        ]);
    }
}
