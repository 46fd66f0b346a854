<?php

namespace App\Support;

final class Limits
{
    public const TITLE_MAX = 120;
    public const NAME_MAX = self::TITLE_MAX - 20;
}
