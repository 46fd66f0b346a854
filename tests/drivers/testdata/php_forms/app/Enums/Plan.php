<?php

namespace App\Enums;

enum Plan: string
{
    case Free = 'free';
    case Team = 'team';

    public const DEFAULT = self::Free;

    case Business = 'business';

    public function label(): string
    {
        return ucfirst($this->value);
    }
}
