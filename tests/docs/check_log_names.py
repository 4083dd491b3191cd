#!/usr/bin/env python3
"""Compares the README's table of log names with every logger name the code under src/ can hand to
get_logger, and the folders each row names with the folders whose code writes those names.

A name reaches get_logger as a string literal, as a constant (`LOGGER = "video.rtsp"`, a list of
names a loop walks), or through a helper's parameter or a member set from a constructor's parameter
(`ConfigPush{"video.rtsp"}`, `_stop_worker(..., "video.srt")`); the check follows parameters back to
every caller. An argument it cannot follow is refused with file and line, so a new way of naming a
logger fails here instead of slipping past. Files are found by what they hold, never by their path."""

import argparse
import os
import re
import sys

SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
NAME = re.compile(r"^[a-z_][a-z0-9_]*(\.[a-z0-9_]+)*$")
IDENT = re.compile(r"[A-Za-z_]\w*")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert",
            "defined", "noexcept", "alignas", "typeid", "new", "delete", "throw", "co_return", "co_await"}
QUALIFIERS = ("const", "noexcept", "override", "final", "mutable", "volatile", "&&", "&")

# Where a name comes from outside the code at run time: the function, the variable, and why. The
# literal names the variable is set to still count.
RUNTIME_NAMES = {("qt_message_handler", "category"): "Qt's own message categories"}


def strip_comments(text):
    """The text with comments, raw strings' contents, character literals and digit separators blanked
    out (lengths and newlines kept, so offsets and lines stay), leaving plain strings and code."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        raw = re.match(r'R"([^()\\ ]{0,16})\(', text[i:i + 20]) if c == "R" and not text[i - 1:i].isalnum() else None
        if raw:
            j = text.find(")" + raw.group(1) + '"', i)
            j = n if j < 0 else j + len(raw.group(1)) + 2
            out.append('R"' + re.sub(r"[^\n]", " ", text[i + 2:j - 1]) + '"')
            i = j
        elif c == "'" and re.search(r"(?<![\w'])\d[\w']*$", text[max(0, i - 40):i]):
            out.append(" ")  # 1'000'000
            i += 1
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1] if c == '"' else "'" + "x" * (j - i - 1) + "'")
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_string(text, i):
    j = i + 1
    while j < len(text) and text[j] != text[i]:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def closing(text, i):
    """The offset just past the bracket that closes the one at `i`."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    depth = []
    j = i
    while j < len(text):
        c = text[j]
        if c in "\"'":
            j = skip_string(text, j)
            continue
        if c in pairs:
            depth.append(pairs[c])
        elif c in ")}]":
            if not depth or depth.pop() != c:
                return -1
            if not depth:
                return j + 1
        j += 1
    return -1


def split_args(inner):
    """The top-level comma-separated parts of a bracket's contents."""
    parts, depth, start, j = [], 0, 0, 0
    while j < len(inner):
        c = inner[j]
        if c in "\"'":
            j = skip_string(inner, j)
            continue
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(inner[start:j].strip())
            start = j + 1
        j += 1
    last = inner[start:].strip()
    if last or parts:
        parts.append(last)
    return parts


def looks_like_declaration(arg):
    """True for a parameter as written in a declaration (`const char* name`), never for a call's value."""
    if '"' in arg:
        return False
    head = arg.split("=", 1)[0].strip()
    if re.match(r"(?:const|volatile|unsigned|signed)\b", head) or head.endswith(("&", "*")):
        return True  # `const Push&`: a type alone, as in an unnamed parameter
    return bool(re.fullmatch(r"(?:[\w:<>,]+[\s*&]+)+[\w]+", head)) and bool(re.search(r"[\w>][\s*&]+\w+$", head))


class Function:
    def __init__(self, src, name, params, init, body_start, body_end, offset):
        self.src, self.name, self.init = src, name, init
        self.body_start, self.body_end, self.offset = body_start, body_end, offset
        self.params = []  # (name, default)
        for p in split_args(params):
            decl, _, default = p.partition("=")
            ids = IDENT.findall(decl)
            self.params.append((ids[-1] if len(ids) >= 2 else None, default.strip() or None))

    @property
    def short(self):
        return self.name.split("::")[-1]

    @property
    def qualifier(self):
        return self.name.split("::")[-2] if "::" in self.name else None


class Source:
    def __init__(self, rel, text):
        self.rel = rel
        self.text = strip_comments(text)
        self.functions = self._functions()
        self.classes = [(m.group(1), m.end()) for m in re.finditer(r"\b(?:class|struct)\s+(\w+)[^;{()]*\{", self.text)]

    def line(self, offset):
        return self.text.count("\n", 0, offset) + 1

    def where(self, offset):
        return f"{self.rel}:{self.line(offset)}"

    def _functions(self):
        found = []
        text = self.text
        for m in re.finditer(r"(~?[A-Za-z_][\w]*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*\(", text):
            name = re.sub(r"\s+", "", m.group(1))
            if name.split("::")[-1] in KEYWORDS:
                continue
            end = closing(text, m.end() - 1)
            if end < 0:
                continue
            j = end
            while True:
                rest = text[j:].lstrip()
                j = len(text) - len(rest)
                word = next((q for q in QUALIFIERS if rest.startswith(q) and not rest[len(q):len(q) + 1].isalnum()), None)
                if word:
                    j += len(word)
                    if word == "noexcept" and text[j:].lstrip().startswith("("):
                        j = closing(text, j + len(text[j:]) - len(text[j:].lstrip()))
                    continue
                if rest.startswith("->"):
                    brace = text.find("{", j)
                    semi = text.find(";", j)
                    if brace < 0 or 0 <= semi < brace:
                        j = -1
                        break
                    j = brace
                break
            if j < 0:
                continue
            init = ""
            if text.startswith(":", j) and not text.startswith("::", j):
                k = j + 1
                while True:
                    item = re.match(r"\s*[\w:<>]+\s*(?=[({])", text[k:])
                    if not item:
                        break
                    close = closing(text, k + item.end())
                    if close < 0:
                        break
                    k = close
                    comma = re.match(r"\s*,", text[k:])
                    if not comma:
                        break
                    k += comma.end()
                init = text[j + 1:k]
                j = k + len(text[k:]) - len(text[k:].lstrip())
            if not text.startswith("{", j):
                continue
            body_end = closing(text, j)
            if body_end < 0:
                continue
            found.append(Function(self, name, text[m.end():end - 1], init, j, body_end, m.start()))
        return found

    def enclosing(self, offset):
        inside = [f for f in self.functions if f.body_start < offset < f.body_end]
        return max(inside, key=lambda f: f.body_start) if inside else None

    def class_around(self, offset):
        for name, start in self.classes:
            end = closing(self.text, start - 1)
            if start <= offset < end:
                return name
        return None


class Resolver:
    def __init__(self, sources):
        self.sources = sources
        self.problems = []
        self.runtime_used = set()

    def refuse(self, src, offset, what):
        self.problems.append(f"{src.where(offset)}: cannot tell which logger name {what}")

    def calls(self, pattern):
        for src in self.sources:
            for m in re.finditer(pattern, src.text):
                yield src, m

    def resolve(self, expr, src, offset, trail):
        """The names `expr`, standing at `offset` of `src`, can hold: a set of (name, file it is written in)."""
        expr = expr.strip()
        expr = re.sub(r"^(?:std::string(?:_view)?|QString|QByteArray)\s*\((.*)\)$", r"\1", expr, flags=re.S).strip()
        expr = re.sub(r"\.(?:c_str|data)\s*\(\s*\)$", "", expr).strip()
        expr = re.sub(r"^this\s*->\s*", "", expr)
        if STRING.fullmatch(expr):
            return {(expr[1:-1], src.rel)}
        if expr.startswith("{") and expr.endswith("}"):
            names = set()
            for part in split_args(expr[1:-1]):
                names |= self.resolve(part, src, offset, trail)
            return names
        if not re.fullmatch(r"[A-Za-z_][\w:]*", expr):
            self.refuse(src, offset, f"`{expr}` holds")
            return set()
        key = (src.rel, offset, expr)
        if key in trail:
            return set()
        trail = trail | {key}
        var = expr.split("::")[-1]
        func = src.enclosing(offset)

        loop = self._range_for(src, offset, var)
        if loop is not None:
            return self.resolve(loop[0], src, loop[1], trail)
        if func:
            for index, (pname, _default) in enumerate(func.params):
                if pname == var:
                    return self._callers(func, index, trail)
        runtime = func is not None and (func.short, var) in RUNTIME_NAMES
        if runtime:
            self.runtime_used.add((func.short, var))
        inits = list(self._member_inits(var))
        if inits:
            names = set()
            for ctor_src, value, at in inits:
                names |= self.resolve(value, ctor_src, at, trail)
            return names
        assigned = self._assignments(src, var)
        if not assigned:
            for other in self.sources:
                if other is not src:
                    assigned += self._assignments(other, var)
        names = set()
        for value_src, value, at in assigned:
            if runtime and not STRING.fullmatch(value.strip()):
                continue
            names |= self.resolve(value, value_src, at, trail)
        if not assigned:
            self.refuse(src, offset, f"`{expr}` holds")
        return names

    def _range_for(self, src, offset, var):
        """The range of the innermost range-for around `offset` that walks `var`, and where it stands."""
        best = None
        for m in re.finditer(r"\bfor\s*\(", src.text[:offset]):
            open_at = m.end() - 1
            end = closing(src.text, open_at)
            if end < 0 or end > offset:
                continue
            rest = src.text[end:].lstrip()
            body = len(src.text) - len(rest)
            body_end = closing(src.text, body) if rest.startswith("{") else src.text.find(";", body) + 1
            if not body <= offset < body_end:
                continue
            head = src.text[open_at + 1:end - 1]
            hm = re.match(r"[^;]*?\b" + re.escape(var) + r"\s*:(?!:)\s*(.*)$", head, re.S)
            if hm:
                best = (hm.group(1).strip(), open_at + 1 + hm.start(1))
        return best

    def _member_inits(self, var):
        """The values constructors' initialiser lists give the member `var`."""
        for src in self.sources:
            for f in src.functions:
                if f.init:
                    for m in re.finditer(r"(?<![\w.])" + re.escape(var) + r"\s*[({]", f.init):
                        end = closing(f.init, m.end() - 1)
                        # Read inside the body, where the constructor's parameters are in scope.
                        yield src, f.init[m.end():end - 1], f.body_start + 1

    def _assignments(self, src, var):
        """Every value `var` is initialised or set to in `src`."""
        found = []
        pattern = r"(?<![\w.>])" + re.escape(var) + r"\s*(?:\[\s*\w*\s*\])?\s*(?:=(?!=)\s*|(?=\{))"
        for m in re.finditer(pattern, src.text):
            at = m.end()
            if src.text.startswith("{", at) and not re.search(r"=\s*$", src.text[m.start():at]):
                # `name{...}`: an initialisation only where a declaration precedes it.
                if not re.search(r"[\w*&>]\s+$", src.text[max(0, m.start() - 60):m.start()]):
                    continue
            end = at
            while end < len(src.text) and src.text[end] not in ";,)":
                if src.text[end] in "\"'":
                    end = skip_string(src.text, end)
                    continue
                if src.text[end] in "({[":
                    end = closing(src.text, end)
                    if end < 0:
                        break
                    continue
                end += 1
            if end > at:
                found.append((src, src.text[at:end], m.start()))
        return found

    def _callers(self, func, index, trail):
        """The names every call of `func` passes as its parameter `index`."""
        short, qual = func.short, func.qualifier
        in_class = func.src.class_around(func.offset)
        ctor = qual == short or (qual is None and in_class == short)
        owner = None if ctor else (qual or in_class)
        required = sum(1 for _n, d in func.params if d is None)
        if ctor:
            pattern = (r"(?<![\w:~])" + short + r"(?:\s+[A-Za-z_]\w*)?\s*(?P<b>[({])"
                       r"|make_(?:unique|shared)\s*<\s*" + short + r"\s*>\s*(?P<m>\()")
        else:
            pattern = r"(?P<pre>\b(?:[A-Za-z_]\w*\s*::\s*)+|\.\s*|->\s*|(?<![\w:.>]))" + short + r"\s*(?P<b>\()"
        names, seen = set(), False
        for src, m in self.calls(pattern):
            if src is func.src and m.start() <= func.offset < m.end():
                continue
            bracket = m.start("b") if m.group("b") else m.start("m")
            if ctor and re.search(r"\b(?:class|struct)\s+$", src.text[max(0, m.start() - 20):m.start()]):
                continue
            tentative = False
            if not ctor:
                pre = re.sub(r"\s+", "", m.group("pre"))
                if pre in (".", "->"):
                    # A call on an object of a type the check cannot see: taken when it reads clean.
                    tentative = owner is not None
                    if owner is None:
                        continue
                elif pre:
                    if pre.rstrip(":").split("::")[-1] != (owner or pre.rstrip(":").split("::")[-1]):
                        continue
                    if owner is None and pre[0].isupper():
                        continue
                elif owner and f"{owner}::" not in src.text and src.class_around(m.start()) != owner:
                    continue
            end = closing(src.text, bracket)
            if end < 0:
                continue
            args = split_args(src.text[bracket + 1:end - 1])
            if any(looks_like_declaration(a) for a in args):
                continue
            if not required <= len(args) <= len(func.params):
                continue
            value = args[index] if index < len(args) else func.params[index][1]
            value_src, at = (src, m.start()) if index < len(args) else (func.src, func.offset)
            if tentative:
                before = len(self.problems)
                found = self.resolve(value, value_src, at, trail)
                if len(self.problems) > before:
                    del self.problems[before:]
                    continue
                names |= found
            else:
                names |= self.resolve(value, value_src, at, trail)
            seen = True
        if not seen:
            self.problems.append(f"{func.src.where(func.offset)}: nothing calls {func.name}, whose parameter "
                                 f"`{func.params[index][0]}` is a logger name")
        return names


def code_names(src_dir):
    """Every logger name the code can hand to get_logger, with where each literal stands, and the problems."""
    sources = []
    for top, dirs, files in os.walk(src_dir):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_EXTENSIONS):
                path = os.path.join(top, f)
                rel = os.path.relpath(path, os.path.dirname(src_dir.rstrip("/")))
                with open(path, encoding="utf-8", errors="replace") as fh:
                    sources.append(Source(rel, fh.read()))
    resolver = Resolver(sources)
    names = {}
    for src, m in resolver.calls(r"\bget_logger\s*(\()"):
        end = closing(src.text, m.start(1))
        args = split_args(src.text[m.start(1) + 1:end - 1]) if end > 0 else []
        if len(args) != 1:
            resolver.refuse(src, m.start(), f"get_logger({', '.join(args)}) receives")
            continue
        if looks_like_declaration(args[0]):
            continue
        for name, rel in resolver.resolve(args[0], src, m.start(), frozenset()):
            names.setdefault(name, set()).add(rel)
    for key, why in RUNTIME_NAMES.items():
        if key not in resolver.runtime_used:
            resolver.problems.append(f"no get_logger({key[1]}) in {key[0]} any more: drop it from the names "
                                     f"that come at run time ({why})")
    return names, resolver.problems


def readme_names(readme):
    """The table's rows (names, folders, line) and the other names of the log section."""
    rows, others = [], {}
    section = False
    with open(readme, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if line.startswith("## "):
                section = line.strip() == "## Log names"
                continue
            if not section:
                continue
            ticked = re.findall(r"`([^`]+)`", line)
            if line.lstrip().startswith("|"):
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) < 2 or set(cells[0]) <= set("- :"):
                    continue
                names = [t for t in re.findall(r"`([^`]+)`", cells[0]) if NAME.match(t)]
                folders = [t.rstrip("/") for t in re.findall(r"`([^`]+)`", cells[1]) if t.startswith("src")]
                if names:
                    rows.append((names, folders, n))
            else:
                for t in ticked:
                    if NAME.match(t):
                        others.setdefault(t, n)
    return rows, others


def compare(src_dir, readme):
    names, problems = code_names(src_dir)
    rows, others = readme_names(readme)
    listed = {}
    for row_names, _folders, n in rows:
        for name in row_names:
            if name in listed:
                problems.append(f"README.md:{n}: `{name}` is listed twice (also on line {listed[name]})")
            listed.setdefault(name, n)
    rel_readme = "README.md"
    for name in sorted(set(names) - set(listed) - set(others)):
        problems.append(f"{rel_readme}: the log table lacks `{name}` (written in {', '.join(sorted(names[name]))})")
    for name in sorted((set(listed) | set(others)) - set(names)):
        n = listed.get(name, others.get(name))
        problems.append(f"{rel_readme}:{n}: `{name}` is listed, but no code hands it to get_logger")
    for row_names, folders, n in rows:
        writers = set().union(*(names.get(name, set()) for name in row_names))
        for name in row_names:
            for rel in sorted(names.get(name, ())):
                if not any(rel.startswith(folder + "/") for folder in folders):
                    problems.append(f"{rel_readme}:{n}: `{name}` is written in {rel}, outside the row's folders")
        for folder in folders:
            if writers and not any(rel.startswith(folder + "/") for rel in writers):
                problems.append(f"{rel_readme}:{n}: the row names {folder}, where none of its loggers is written")
    return problems


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--src", required=True, help="the source tree's src folder")
    ap.add_argument("--readme", required=True, help="the README holding the log table")
    args = ap.parse_args(argv)
    problems = compare(args.src, args.readme)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
