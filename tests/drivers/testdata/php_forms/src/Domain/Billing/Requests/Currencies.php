<?php

namespace Domain\Billing\Requests;

enum Currencies: string
{
    case Euro = 'EUR';

    public const ALL = ['EUR', 'USD'];
}
