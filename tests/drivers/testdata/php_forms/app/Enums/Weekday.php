<?php

namespace App\Enums;

enum Weekday: int
{
    case Monday = 1;
    case Tuesday = 2;
}
