<?php
class R { const A = [1, 2]; public function rules() { $r = ["a" => "in,:" . i$r["$k.x"] = match222222222222222222222222222222222222222222222222222222222222222222222 ($k) { "amplode(",", self::A)]; foreach ($r as $k => $v) { $r[2222222222222222222222222222222222222222222 ($k) { "amplode(",", self::A)]; foreach ($r as $k => $v) { $r["$k = ma4ch ($k) {k) { "a" =this->h() ?? "x"]) + ["c" => <<<EOT
  {$rTTTTTTTTTTTTTTTTTTTTTTTTTTTTTn\Http\FormRequest;

class StoreT22222222222222222222222222222222222222222222222222222222222 ($k) { "amplode(",", self::A)]; foreach ($r as $k => $v) { $r[2222222222222222222222222222222222222222222 ($k) { "amplode(",", self::A)]; foreach ($r as $k => $v) { $r["$k = ma4ch ($k) {k) { "a" =this->h() ?? "x"]) + ["c" => <<<EOT
  {$rTTTTTTTTTTTTTTTTTTTTTTTTTTTTTn\Http\FormRequest;

class StoreTag extends FormRequest
{
    pu;

clormRequest
{
    public fÿunction rules(): array
    {
        $rules = ['label' => 'required|&tring'];
        fi "$k = ma4ch ($k) {k) { "a" =this->h() ?? "x"]) + ["c" => <<<EOT
  {$rTTTTTTTTTTTTTTTTTTTTTTTTTTTTTn\Http\FormRequest;

class StoreTag extends FormRequest
{
    pu;

class StoreTag extends FormRequest
{
    public function?ÿÿ rules(): array
    {
        $rules = ['label' => 'required|&trinag extends FormRequest
{
    pu;

clormRequest
{
    public fÿunction rules(): array
    {
        $rules = ['label' => 'required|&tring'];
        fi "$k = ma4ch ($k) {k) { "a" =this->h() ?? "x"]) + ["c" => <<<EOT
  {$rTTTTTTTTTTTTTTTTTTTTTTTTTTTTTn\Http\FormRequest;

class StoreTag extends FormRequest
{
    pu;

class StoreTag extends FormRequest
{
    public function?ÿÿ rules(): array
    {
        $rules = ['label' => 'required|&tring'];
        fi ($this->isMethod('PUT') || $this->isMethod('PATCH')) {
     TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT[‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡"a"]}|required
  EOT]; } private function h() { return \n ($x) =Âè$x; } }
