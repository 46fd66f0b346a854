<?php

namespace App\Http\Controllers;

use Illuminate\Foundation\Validation\ValidatesRequests;
use Illuminate\Http\Request;
use Illuminate\Routing\Controller as BaseController;

abstract class Controller extends BaseController
{
    use ValidatesRequests;

    // Inherited by every controller: the route names the child class.
    public function ping(Request $request)
    {
        return $request->validate(['echo' => 'required|string']);
    }
}
