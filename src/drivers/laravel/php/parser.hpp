// A recursive-descent parser for the declarations and statements that
// validation rules are written in (see ast.hpp). It never fails: malformed
// code parses to unknown nodes and the parser resynchronises at the next
// ";", "," or closing bracket.
//
// Hard bounds keep hostile files harmless: sources above kMaxSourceBytes are
// not parsed, and nesting deeper than kMaxDepth (brackets, blocks, operators)
// or a chain longer than kMaxChain stops the parse, keeping the classes read
// before it. Every loop consumes a
// token per turn, so the parse ends in time linear in the tokens.
//
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "drivers/laravel/php/ast.hpp"

namespace norvale::laravel::php {

inline constexpr size_t kMaxSourceBytes = 4u << 20;
inline constexpr int kMaxDepth = 200;
// Operators or member accesses in one chain (a . b . c ..., $a->b->c ...).
inline constexpr int kMaxChain = 20000;

ParsedFile ParseFile(std::string_view source);
// The same, keeping `source` itself for the method bodies instead of a copy.
ParsedFile ParseFile(std::shared_ptr<const std::string> source);

// One expression on its own (tests, and the rules text of older callers):
// `source` is the expression's text, without "<?php".
ExprPtr ParseExpression(std::string_view source);

// The fully qualified form of a class name as written, resolved like PHP
// does: "\A\B" as is, "namespace\X" in the current namespace, a first
// segment that is an import replaced by it, otherwise the current namespace
// prefixed. "self", "static" and "parent" are returned unchanged.
std::string ResolveClassName(const NameScope& scope, std::string_view written);

}  // namespace norvale::laravel::php
