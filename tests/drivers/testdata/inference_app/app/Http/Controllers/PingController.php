<?php

namespace App\Http\Controllers;

use Illuminate\Http\Request;

class PingController extends Controller
{
    public function __invoke(Request $request)
    {
        $request->validate(['echo' => 'required|string']);
        return ['pong' => $request->input('echo')];
    }
}
