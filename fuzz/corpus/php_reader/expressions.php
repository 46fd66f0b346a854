<?php
class R { const A = [1, 2]; public function rules() { $r = ["a" => "in:" . implode(",", self::A)]; foreach ($r as $k => $v) { $r["$k.x"] = match ($k) { "a" => Rule::in(["x"]), default => null }; } return array_merge($r, ["b" => $this->h() ?? "x"]) + ["c" => <<<EOT
  {$r["a"]}|required
  EOT]; } private function h() { return fn ($x) => $x; } }
