<?php

namespace App\Http\Controllers\Api;

use App\Http\Controllers\Controller;
use Illuminate\Http\Request;

class OrderController extends Controller
{
    public function store(Request $request)
    {
        $validated = $request->validate([
            'customer.name' => 'required|string',
            'customer.email' => 'required|email',
            'items' => 'required|array|min:1',
            'items.*.id' => 'required|integer|exists:products,id',
            'items.*.quantity' => ['required', 'integer', 'min:1'],
            'note' => 'nullable|string|max:500',
            'status' => Rule::in(['new', 'paid']),
            'coupon' => ['nullable', new CouponRule()],
        ]);

        return $validated;
    }
}
