#!/usr/bin/env python3
"""Plants small faults into the library, one at a time, and runs the native suite.

Each fault (a mutant) is one of:
  rel     a relational operator shifted by one: < <=, > >=
  logic   && for || and back
  eq      == for != and back
  drop    a binary "+ 1" or "- 1" removed
  add     "+ 1" or "- 1" added to an operand of a comparison, an index,
          a return value or the right side of an assignment
  const   an integer constant one more or one less
  not     a unary ! removed

Comments, string and character literals, preprocessor lines (includes too),
the angle brackets of templates, static_asserts and the bounds of array
declarations are never touched (a bigger array changes nothing, a smaller
one is a memory error for the sanitizer build). Sites are found
afresh from the sources of every run, so a seed names a sample of the tree
as it is now, not a list of line numbers.

Mutants are planted in copies of the working tree, never in the tree
itself: each worker keeps one copy with its own build (in <build>/wN/),
brought up to date with the working tree at the start of every run, so
that only the files that changed are rebuilt. For every mutant drawn (a
kind by its weight, then a site of that kind, in the order the seed gives)
the worker changes the file in its copy, brings its build up to date (ninja
rebuilds the objects that see the file and relinks), runs ctest with a
per-test timeout, stopping at the first failure (two tests that cannot
judge a mutant are left out, see DEFAULT_EXCLUDE), and puts the file back.
A mutant that does not compile is not counted; the next one is drawn
instead. Workers take mutants in draw order, and the sample is the first
COUNT mutants of that order that were tested, so a seed gives the same
sample whatever the number of workers. --sanitize builds the copies with
AddressSanitizer and UndefinedBehaviorSanitizer, as `make test` also runs
the suite: a fault that only reads or writes out of bounds is then seen.

A mutant whose build is the same as the unmutated one (every object file
that was rebuilt is alike but for its debugging sections) cannot change
behaviour: it is not counted either and is drawn again ("same code").
Survivors are printed as file:line with the mutation, and the caught ratio.
The results go to <build>/mutants-<seed>.json; --recheck that file runs its
survivors again (after tests were strengthened), finding each line by its
text even when the file has moved since.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, asdict

LIBRARY_FOLDERS = ["frame", "words", "sort", "index", "search", "markup", "host", "exports"]
SOURCE_SUFFIXES = (".cpp", ".h")

# Names that open a template argument list in this code base and the
# standard library; together with any capitalised name and `template`.
TEMPLATE_NAMES = {
    "static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "bit_cast",
    "array", "vector", "span", "basic_string", "basic_string_view", "unique_ptr",
    "shared_ptr", "optional", "pair", "tuple", "function", "numeric_limits",
    "initializer_list", "forward", "move", "get", "min", "max", "less", "greater",
    "hash", "map", "set", "unordered_map", "unordered_set", "atomic", "deque",
    "make_unique", "make_shared", "is_same_v", "is_same", "enable_if_t",
    "conditional_t", "decay_t", "remove_cvref_t", "integral_constant", "declval",
    "template", "size", "countr_zero", "countl_zero", "popcount", "clamp",
}

KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch",
    "char", "class", "const", "consteval", "constexpr", "constinit", "const_cast",
    "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public",
    "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this",
    "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "char8_t",
    "char16_t", "char32_t", "wchar_t", "size_t", "uint8_t", "uint16_t", "uint32_t",
    "uint64_t", "int8_t", "int16_t", "int32_t", "int64_t",
}

PUNCTUATORS = sorted([
    "<=>", "<<=", ">>=", "...", "->*", "::", "->", "++", "--", "<<", ">>", "<=", ">=",
    "==", "!=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ".*",
    "{", "}", "[", "]", "(", ")", ";", ":", ",", ".", "?", "+", "-", "*", "/", "%",
    "&", "|", "^", "~", "!", "=", "<", ">",
], key=len, reverse=True)

# Tests not run on mutants: the crash-consistency script kills the tool at
# random moments for a fixed time (its verdict on a mutant would be chance,
# and it costs most of a minute per mutant), and the layering check only
# configures include paths (no library code runs in it).
DEFAULT_EXCLUDE = "^(klevir_crash_consistency|layering)$"

# Each draw picks a kind with these weights, then a site of that kind
# uniformly: operand ends and constants outnumber the comparisons ten to
# one, and would otherwise make most of every sample.
KIND_WEIGHTS = {"rel": 22, "eq": 15, "logic": 12, "drop": 10, "add": 12, "const": 22, "not": 7}

RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
COMPARISON = {"<", "<=", ">", ">=", "==", "!="}


@dataclass
class Token:
    kind: str   # ident, number, punct
    text: str
    start: int  # offset in the file text
    line: int


@dataclass
class Mutant:
    file: str       # path relative to the source root
    line: int
    col: int        # 0-based column of the change in that line
    kind: str
    orig: str       # the text replaced (at start..end)
    new: str
    start: int
    end: int
    line_text: str  # the whole line, to find it again after edits

    def describe(self):
        if self.kind == "drop":
            what = f"'{self.orig.strip()}' dropped"
        elif self.kind == "add":
            what = f"'{self.new.strip()}' added after '{self.orig}'" if self.orig else f"'{self.new.strip()}' added"
        elif self.kind == "not":
            what = "'!' removed"
        else:
            what = f"'{self.orig}' -> '{self.new}'"
        return f"{self.file}:{self.line}: {what} (column {self.col + 1})"

    def key(self):
        return (self.file, self.start, self.kind, self.new)


def skip_block_comment(text, i, line):
    """Past the block comment that opens at i: the index after it (the text's
    end where it is not closed) and the line number there."""
    end = text.find("*/", i + 2)
    end = len(text) if end < 0 else end + 2
    return end, line + text.count("\n", i, end)


def lex(text):
    """Tokens of the code only: no comments, literals or preprocessor lines.
    Strings and characters become a single token of kind 'literal'."""
    tokens = []
    i, n, line = 0, len(text), 1
    at_line_start = True
    ident = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
    number = re.compile(r"\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.']|)*")
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "#" and at_line_start:
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    line += 1
                    i += 2
                    continue
                if text.startswith("/*", i):
                    i, line = skip_block_comment(text, i, line)
                    continue
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            i, line = skip_block_comment(text, i, line)
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 40])
        if m:
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            tokens.append(Token("literal", text[i:end], i, line))
            line += text.count("\n", i, end)
            i = end
            continue
        m = re.match(r"(?:u8|u|U|L)?(['\"])", text[i:i + 3])
        if m:
            # A string or character literal (a prefix is part of it).
            quote = m.group(1)
            j = i + m.end()
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            tokens.append(Token("literal", text[i:j], i, line))
            i = j
            continue
        m = ident.match(text, i)
        if m:
            tokens.append(Token("ident", m.group(0), i, line))
            i = m.end()
            continue
        m = number.match(text, i)
        if m:
            tokens.append(Token("number", m.group(0), i, line))
            i = m.end()
            continue
        for p in PUNCTUATORS:
            if text.startswith(p, i):
                tokens.append(Token("punct", p, i, line))
                i += len(p)
                break
        else:
            tokens.append(Token("other", c, i, line))
            i += 1
    return tokens


def template_brackets(tokens):
    """Indices of the tokens that are angle brackets of template argument lists."""
    marked = set()
    stops = {";", "{", "}", "&&", "||", "?", "return"}
    for i, t in enumerate(tokens):
        if t.text != "<" or i == 0:
            continue
        prev = tokens[i - 1]
        if prev.kind != "ident":
            continue
        if not (prev.text in TEMPLATE_NAMES or prev.text[0].isupper()):
            continue
        depth, parens, inner = 1, 0, [i]
        for j in range(i + 1, min(len(tokens), i + 80)):
            s = tokens[j].text
            if s in stops:
                break
            if s in ("(", "["):
                parens += 1
            elif s in (")", "]"):
                if parens == 0:
                    break
                parens -= 1
            elif parens == 0 and s == "<" and tokens[j - 1].kind == "ident":
                depth += 1
                inner.append(j)
            elif parens == 0 and s in (">", ">>", ">="):
                if s == ">=":
                    break
                depth -= 1 if s == ">" else 2
                inner.append(j)
                if depth <= 0:
                    marked.update(inner)
                    break
    return marked


def static_assert_ranges(tokens):
    """Token index ranges of static_assert(...): a fault there only stops the build."""
    ranges = []
    for i, t in enumerate(tokens):
        if t.text == "static_assert" and i + 1 < len(tokens) and tokens[i + 1].text == "(":
            depth = 0
            for j in range(i + 1, len(tokens)):
                if tokens[j].text == "(":
                    depth += 1
                elif tokens[j].text == ")":
                    depth -= 1
                    if depth == 0:
                        ranges.append((i, j))
                        break
    return ranges


def inside(ranges, i):
    return any(a <= i <= b for a, b in ranges)


def is_operand_end(t):
    return t.kind in ("ident", "number", "literal") and t.text not in KEYWORDS or t.text in (")", "]")


def operand_start(tokens, e):
    """Start index of the operand (a name, member chain or indexing) that ends at e,
    or None when it is something else."""
    i = e
    while True:
        t = tokens[i]
        if t.text == "]":
            depth = 0
            while i >= 0:
                if tokens[i].text == "]":
                    depth += 1
                elif tokens[i].text == "[":
                    depth -= 1
                    if depth == 0:
                        break
                i -= 1
            if i <= 0:
                return None
            i -= 1
            continue
        if t.kind != "ident" or t.text in KEYWORDS:
            return None
        if i >= 1 and tokens[i - 1].text in (".", "->", "::"):
            i -= 2
            if i < 0:
                return None
            continue
        return i


def int_value(text):
    m = re.fullmatch(r"(0[xX][0-9A-Fa-f']+|[0-9][0-9']*)([uUlL]*)", text)
    if not m:
        return None
    digits, suffix = m.group(1).replace("'", ""), m.group(2)
    if digits.lower().startswith("0x"):
        return int(digits, 16), "hex", suffix, digits[2:].isupper() or not any(ch.isalpha() for ch in digits[2:])
    if len(digits) > 1 and digits.startswith("0"):
        return None  # octal: none in this code
    return int(digits), "dec", suffix, True


def format_int(value, base, suffix, upper):
    if base == "hex":
        s = f"0x{value:X}" if upper else f"0x{value:x}"
    else:
        s = str(value)
    return s + suffix


def find_sites(root, rel_path):
    with open(os.path.join(root, rel_path), encoding="latin-1", newline="") as f:
        text = f.read()
    lines = text.split("\n")
    tokens = lex(text)
    templ = template_brackets(tokens)
    asserts = static_assert_ranges(tokens) + array_bound_ranges(tokens)
    line_starts = [0]
    for ln in lines:
        line_starts.append(line_starts[-1] + len(ln) + 1)
    sites = []

    def add(kind, tok_line, start, end, new):
        col = start - line_starts[tok_line - 1]
        sites.append(Mutant(rel_path, tok_line, col, kind, text[start:end], new, start, end,
                            lines[tok_line - 1]))

    for i, t in enumerate(tokens):
        if inside(asserts, i):
            continue
        prev = tokens[i - 1] if i > 0 else None
        nxt = tokens[i + 1] if i + 1 < len(tokens) else None
        after_operator = prev is not None and prev.text == "operator"
        if t.kind == "punct" and not after_operator:
            if t.text in RELATIONAL and i not in templ:
                add("rel", t.line, t.start, t.start + len(t.text), RELATIONAL[t.text])
            elif t.text in ("&&", "||"):
                add("logic", t.line, t.start, t.start + 2, "||" if t.text == "&&" else "&&")
            elif t.text in ("==", "!="):
                add("eq", t.line, t.start, t.start + 2, "!=" if t.text == "==" else "==")
            elif t.text == "!" and nxt is not None:
                add("not", t.line, t.start, t.start + 1, "")
            elif (t.text in ("+", "-") and prev is not None and is_operand_end(prev)
                  and nxt is not None and nxt.kind == "number" and int_value(nxt.text)
                  and int_value(nxt.text)[0] == 1):
                after = tokens[i + 2] if i + 2 < len(tokens) else None
                if after is None or after.text not in ("*", "/", "%", ".", "(", "[", "<<", ">>"):
                    # From the end of the operand before to the end of the 1.
                    start = prev.start + len(prev.text)
                    add("drop", t.line, start, nxt.start + len(nxt.text), "")
        if t.kind == "number" and i not in templ:
            v = int_value(t.text)
            if v is not None:
                value, base, suffix, upper = v
                end = t.start + len(t.text)
                add("const", t.line, t.start, end, format_int(value + 1, base, suffix, upper))
                if value > 0:
                    add("const", t.line, t.start, end, format_int(value - 1, base, suffix, upper))
        # Added +1 / -1 at the end of a name operand.
        if (t.kind == "ident" or t.text == "]") and nxt is not None:
            if nxt.text in ("(", "::", ".", "->", "[", "++", "--", "{") or (nxt.text == "<" and i + 1 in templ):
                continue
            s = operand_start(tokens, i)
            if s is None or s == 0:
                continue
            before = tokens[s - 1].text
            compared_left = nxt.text in COMPARISON
            index = nxt.text == "]"
            whole = (nxt.text in (")", "]", ";", ",", "&&", "||", "?", ":")
                     and (before in ("[", "return", "=") or (before in COMPARISON and s - 1 not in templ)))
            if compared_left or index or whole:
                first, end = tokens[s], t.start + len(t.text)
                col = end - line_starts[t.line - 1]
                for delta in (" + 1", " - 1"):
                    sites.append(Mutant(rel_path, t.line, col, "add", text[first.start:end],
                                        text[first.start:end] + delta, first.start, end,
                                        lines[t.line - 1]))
    return sites


# Words that begin a declaration (besides a name followed by a name, as in
# `Engine e[2]`): a bracket in such a statement bounds an array.
DECLARATION_WORDS = {
    "alignas", "auto", "bool", "char", "char8_t", "char16_t", "char32_t", "const", "constexpr",
    "constinit", "double", "extern", "float", "inline", "int", "long", "mutable", "short",
    "signed", "static", "struct", "thread_local", "unsigned", "volatile", "wchar_t", "size_t",
    "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t", "int16_t", "int32_t", "int64_t",
    "uintptr_t", "intptr_t",
}


def _is_declaration(tokens, i):
    """Rough: the statement holding token i starts with a type-like word."""
    j = i
    while j > 0 and tokens[j - 1].text not in (";", "{", "}", "(", ","):
        j -= 1
    return tokens[j].text in DECLARATION_WORDS or (tokens[j].kind == "ident" and j + 1 < i
                                                   and tokens[j + 1].kind == "ident"
                                                   and tokens[j].text not in KEYWORDS)


def array_bound_ranges(tokens):
    """Token index ranges of the bounds of array declarations, as in
    `char word[kMaxKeyBytes + 1];`: a bigger array changes nothing, and a
    smaller one is a memory error only the sanitizer build can see."""
    ranges = []
    for i, t in enumerate(tokens):
        if t.text != "[" or i == 0 or tokens[i - 1].kind != "ident" or tokens[i - 1].text in KEYWORDS:
            continue
        if not _is_declaration(tokens, i):
            continue
        j = i - 1
        while j > 0 and tokens[j - 1].text not in (";", "{", "}", "(", ",", "="):
            j -= 1
        if j > 0 and tokens[j - 1].text == "=":
            continue  # an index in an initialiser, not a bound
        depth = 0
        for j in range(i, len(tokens)):
            if tokens[j].text == "[":
                depth += 1
            elif tokens[j].text == "]":
                depth -= 1
                if depth == 0:
                    ranges.append((i, j))
                    break
            elif tokens[j].text in (";", "{", "}"):
                break
    return ranges


def all_sites(root):
    sites = []
    for folder in LIBRARY_FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    rel = os.path.relpath(os.path.join(dirpath, name), root)
                    sites.extend(find_sites(root, rel))
    sites.sort(key=lambda m: m.key())
    return sites


# ---- the trees mutants are planted in -------------------------------------

def source_files(root):
    """The files of the working tree as git sees them: tracked ones (with
    their changes) and new ones not ignored."""
    r = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                        "--exclude-standard"], stdout=subprocess.PIPE, check=True)
    names = [n for n in r.stdout.decode("utf-8", "surrogateescape").split("\0") if n]
    return sorted(n for n in set(names) if os.path.lexists(os.path.join(root, n)))


def sync_tree(root, tree):
    """Makes `tree` a copy of the working tree, writing only the files that
    differ (so that the build there stays incremental)."""
    names = source_files(root)
    manifest = os.path.join(tree, ".mutants-files")
    previous = []
    if os.path.exists(manifest):
        with open(manifest) as f:
            previous = [line.rstrip("\n") for line in f]
    for gone in set(previous) - set(names):
        path = os.path.join(tree, gone)
        if os.path.lexists(path):
            os.remove(path)
    for name in names:
        src, dst = os.path.join(root, name), os.path.join(tree, name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.islink(src):
            target = os.readlink(src)
            if not (os.path.islink(dst) and os.readlink(dst) == target):
                if os.path.lexists(dst):
                    os.remove(dst)
                os.symlink(target, dst)
            continue
        with open(src, "rb") as f:
            data = f.read()
        if os.path.islink(dst):
            os.remove(dst)
        elif os.path.exists(dst):
            with open(dst, "rb") as f:
                if f.read() == data:
                    continue
        with open(dst, "wb") as f:
            f.write(data)
        shutil.copymode(src, dst)
    with open(manifest, "w") as f:
        f.write("".join(n + "\n" for n in names))


class Worker:
    """A copy of the source tree and its build: mutants are planted in the
    copy, never in the working tree, and the copy is brought back to the
    working tree's state by the next run whatever happened to this one."""

    def __init__(self, root, base, number, jobs, sanitize):
        self.dir = os.path.join(base, f"w{number}")
        self.tree = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.jobs = jobs
        self.sanitize = sanitize
        self.root = root
        self.baseline = {}
        self.planted = None  # (path, original bytes)

    def prepare(self):
        os.makedirs(self.tree, exist_ok=True)
        sync_tree(self.root, self.tree)
        configure(self.tree, self.build, self.sanitize)
        ok, log = build_ok(self.build, self.jobs)
        if not ok:
            return "the unmutated tree does not build:\n" + log[-4000:]
        self.baseline = code_hashes(self.build)
        return None

    def plant(self, m):
        target = os.path.join(self.tree, m.file)
        with open(target, "rb") as f:
            original = f.read()
        text = original.decode("latin-1")
        if text[m.start:m.end] != m.orig:
            raise RuntimeError(f"{m.file}: the text at the site changed")
        self.planted = (target, original)
        mutated = text[:m.start] + m.new + text[m.end:]
        with open(target, "wb") as f:
            f.write(mutated.encode("latin-1"))

    def restore(self):
        if self.planted is not None:
            target, original = self.planted
            with open(target, "wb") as f:
                f.write(original)
            self.planted = None


# ---- building and testing ---------------------------------------------------

def run(cmd, cwd=None, timeout=None, env=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", timeout=timeout, env=env)


def configure(source, build, sanitize):
    cmd = ["cmake", "-S", source, "-B", build, "-G", "Ninja",
           "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKLEVIR_TESTS=ON",
           "-DKLEVIR_BENCH=OFF", "-DKLEVIR_FUZZ=OFF"]
    if sanitize:
        cmd += ["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++",
                "-DKLEVIR_SANITIZE=ON", "-DKLEVIR_TOOLS=ON"]
    else:
        cmd += ["-DKLEVIR_SANITIZE=OFF"]
    r = run(cmd)
    if r.returncode != 0:
        sys.exit("mutants: cmake configure failed:\n" + r.stdout[-4000:])


def build_ok(build, jobs):
    try:
        r = run(["cmake", "--build", build, "-j", str(jobs)], timeout=1800)
    except subprocess.TimeoutExpired:
        return False, "build timed out"
    return r.returncode == 0, r.stdout


def test_run(build, jobs, timeout, exclude, stop_on_failure=True):
    cmd = ["ctest", "-j", str(jobs), "--timeout", str(timeout), "--output-on-failure"]
    if exclude:
        cmd += ["-E", exclude]
    if stop_on_failure:
        cmd.append("--stop-on-failure")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1")
    try:
        r = run(cmd, cwd=build, timeout=timeout * 6 + 120, env=env)
    except subprocess.TimeoutExpired:
        return False, "ctest timed out"
    failed = re.findall(r"Test\s+#\d+:\s+(\S+)\s+\.*\**\s*(Failed|Timeout|Exception|Subprocess|Child|Not Run)",
                        r.stdout)
    first = ", ".join(f"{name} ({how.lower()})" for name, how in failed[:2])
    return r.returncode == 0, first or ("ctest exit " + str(r.returncode))


def object_files(build):
    out = []
    for dirpath, dirs, files in os.walk(build):
        if "googletest" in dirpath.split(os.sep):
            continue
        out.extend(os.path.join(dirpath, f) for f in files if f.endswith(".o"))
    return sorted(out)


def code_hash(obj):
    """The object without its debugging sections (which hold line and column
    numbers): code, data and symbols."""
    stripped = obj + ".nodebug"
    try:
        run(["objcopy", "--strip-debug", obj, stripped])
        with open(stripped, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None
    finally:
        if os.path.exists(stripped):
            os.remove(stripped)


def code_hashes(build, since_ns=None):
    """Hashes of the object files, or of those written since `since_ns`."""
    objects = object_files(build)
    if since_ns is not None:
        objects = [o for o in objects if os.stat(o).st_mtime_ns >= since_ns]
    return {o: code_hash(o) for o in objects}


def same_code(build, baseline, since_ns):
    rebuilt = code_hashes(build, since_ns)
    return all(baseline.get(o) == h for o, h in rebuilt.items())


def relocate(root, m):
    """The mutant m in the current sources: its line found again by its text
    (the nearest line of that text when the file has moved)."""
    if not os.path.exists(os.path.join(root, m["file"])):
        return None
    same = [site for site in find_sites(root, m["file"])
            if (site.kind, site.orig, site.new, site.col, site.line_text)
            == (m["kind"], m["orig"], m["new"], m["col"], m["line_text"])]
    return min(same, key=lambda site: abs(site.line - m["line"]), default=None)


def draw_order(sites, seed):
    """Every site once, in the order the seeded draws give."""
    rng = random.Random(seed)
    by_kind = {k: [s for s in sites if s.kind == k] for k in KIND_WEIGHTS}
    while True:
        kinds = [k for k in KIND_WEIGHTS if by_kind[k]]
        if not kinds:
            return
        kind = rng.choices(kinds, weights=[KIND_WEIGHTS[k] for k in kinds])[0]
        pool = by_kind[kind]
        j = rng.randrange(len(pool))
        pool[j], pool[-1] = pool[-1], pool[j]
        yield pool.pop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                    help="build and test jobs in all (default: the processors)")
    ap.add_argument("--workers", type=int, default=0,
                    help="mutants built and tested at once, each in its own copy "
                         "(default: one per four jobs)")
    ap.add_argument("--build", default="build-mutants")
    ap.add_argument("--sanitize", action="store_true",
                    help="build with AddressSanitizer and UndefinedBehaviorSanitizer")
    ap.add_argument("--timeout", type=int, default=0,
                    help="seconds per test (default 20, 60 with --sanitize)")
    ap.add_argument("--exclude", default=DEFAULT_EXCLUDE,
                    help="ctest -E pattern of tests not run on mutants (default: %(default)s)")
    ap.add_argument("--only", default="", help="comma-separated path prefixes to draw from")
    ap.add_argument("--recheck", default="", help="a results file: run its survivors again")
    ap.add_argument("--list", action="store_true", help="print the site counts and exit")
    args = ap.parse_args()
    timeout = args.timeout or (60 if args.sanitize else 20)
    workers = args.workers or max(1, args.jobs // 4)
    jobs = max(1, args.jobs // workers)

    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.abspath(os.path.join(root, args.build))
    os.makedirs(build, exist_ok=True)

    sites = all_sites(root)
    if args.only:
        prefixes = tuple(p.strip() for p in args.only.split(",") if p.strip())
        sites = [s for s in sites if s.file.startswith(prefixes)]
    if args.list:
        counts = {}
        for s in sites:
            counts.setdefault(s.file, {}).setdefault(s.kind, 0)
            counts[s.file][s.kind] += 1
        for f in sorted(counts):
            print(f, " ".join(f"{k}={v}" for k, v in sorted(counts[f].items())))
        print(f"{len(sites)} sites")
        return 0

    if args.recheck:
        with open(args.recheck) as f:
            previous = json.load(f)
        seed = previous["seed"]
        queue = []
        for r in previous["results"]:
            if r["outcome"] != "survived":
                continue
            site = relocate(root, r["mutant"])
            if site is None:
                print(f"mutants: {r['mutant']['file']}:{r['mutant']['line']}: the site is gone; skipped")
                continue
            queue.append(site)
        count = len(queue)
        queue = iter(queue)
        out_path = os.path.join(build, f"mutants-{seed}-recheck.json")
    else:
        seed = args.seed if args.seed is not None else int(time.time()) % 100000
        queue = draw_order(sites, seed)
        count = args.count
        out_path = os.path.join(build, f"mutants-{seed}.json")

    print(f"mutants: seed {seed}, {len(sites)} sites, drawing {count}, "
          f"build {os.path.relpath(build, root)}{' (sanitized)' if args.sanitize else ''}, "
          f"{workers} workers of {jobs} jobs, {timeout} s per test", flush=True)

    pool = [Worker(root, build, k, jobs, args.sanitize) for k in range(workers)]
    stop = threading.Event()

    def on_signal(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    def in_parallel(fn):
        threads = [threading.Thread(target=fn, args=(w,), daemon=True) for w in pool]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(0.2)

    failures = {}

    def prepare(w):
        failures[w.dir] = w.prepare()
        if failures[w.dir] is None:
            ok, why = test_run(w.build, w.jobs, timeout, args.exclude, stop_on_failure=False)
            if not ok:
                failures[w.dir] = f"the unmutated suite fails ({why}); fix that first"

    try:
        in_parallel(prepare)
    except KeyboardInterrupt:
        print("\nmutants: interrupted", flush=True)
        return 130
    for why in failures.values():
        if why:
            sys.exit("mutants: " + why)

    # Mutants are handed out in draw order; the sample is the first `count`
    # of them that build to different code, whichever worker finishes first.
    lock = threading.Lock()
    drawn = []       # mutants in draw order
    outcome = {}     # draw index -> result
    state = {"next": 0, "done": False, "tested": 0}
    started = time.time()

    def sample_complete():
        tested = 0
        for i in range(len(drawn)):
            if i not in outcome:
                return False
            if outcome[i]["outcome"] in ("survived", "caught"):
                tested += 1
                if tested == count:
                    return True
        return False

    def take():
        with lock:
            if state["done"] or stop.is_set():
                return None
            # Draw no further than a finished sample could need.
            busy = sum(1 for i in range(len(drawn)) if i not in outcome)
            settled = sum(1 for r in outcome.values() if r["outcome"] in ("survived", "caught"))
            if settled + busy >= count and busy > 0:
                return "wait"
            m = next(queue, None)
            if m is None:
                return None
            drawn.append(m)
            return len(drawn) - 1, m

    def work(w):
        while not stop.is_set():
            got = take()
            if got is None:
                return
            if got == "wait":
                time.sleep(0.2)
                continue
            index, m = got
            planted_ns = time.time_ns()
            w.plant(m)
            try:
                built, _ = build_ok(w.build, w.jobs)
                if not built:
                    result = {"mutant": asdict(m), "outcome": "compile-error"}
                elif same_code(w.build, w.baseline, planted_ns):
                    result = {"mutant": asdict(m), "outcome": "same-code"}
                else:
                    passed, why = test_run(w.build, w.jobs, timeout, args.exclude)
                    result = ({"mutant": asdict(m), "outcome": "survived"} if passed else
                              {"mutant": asdict(m), "outcome": "caught", "by": why})
            finally:
                w.restore()
            if stop.is_set():
                return
            with lock:
                outcome[index] = result
                kind = result["outcome"]
                if kind == "same-code":
                    print(f"[--] same code {m.describe()}: drawn again", flush=True)
                elif kind in ("survived", "caught"):
                    state["tested"] += 1
                    n = state["tested"]
                    if kind == "survived":
                        print(f"[{n}/{count}] SURVIVED {m.describe()}\n"
                              f"        {m.line_text.strip()}", flush=True)
                    else:
                        print(f"[{n}/{count}] caught   {m.describe()}  by {result['by']}", flush=True)
                if sample_complete():
                    state["done"] = True

    interrupted = False
    try:
        in_parallel(work)
    except KeyboardInterrupt:
        interrupted = True
        stop.set()
        print("\nmutants: interrupted; the working tree was never changed", flush=True)
    for w in pool:
        w.restore()

    # The sample: results in draw order up to the count-th tested mutant.
    results, tested = [], 0
    for i in range(len(drawn)):
        if i not in outcome or tested == count:
            break
        results.append(outcome[i])
        if outcome[i]["outcome"] in ("survived", "caught"):
            tested += 1
    with open(out_path, "w") as f:
        json.dump({"seed": seed, "count": count, "sanitize": args.sanitize, "results": results},
                  f, indent=1)

    caught = sum(1 for r in results if r["outcome"] == "caught")
    compile_failures = sum(1 for r in results if r["outcome"] == "compile-error")
    unchanged = sum(1 for r in results if r["outcome"] == "same-code")
    survivors = [r for r in results if r["outcome"] == "survived"]
    print()
    print(f"mutants: seed {seed}: {tested} mutants tested, {time.time() - started:.0f} s; drawn "
          f"again: {compile_failures} that did not compile, {unchanged} with the same code")
    if survivors:
        print("survivors:")
        for r in survivors:
            print(f"  {Mutant(**r['mutant']).describe()}")
    if tested:
        print(f"caught {caught} of {tested} ({100.0 * caught / tested:.1f} %)")
    print(f"results: {os.path.relpath(out_path, root)}")
    if not interrupted:
        # Bring every copy's build back to the unmutated code.
        in_parallel(lambda w: build_ok(w.build, w.jobs))
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
