#!/usr/bin/env python3
# Lists the functions whose bodies run over a line limit, to keep the habit of CONTRIBUTING.md
# ("no function over about 60 lines") checkable without a compiler.
#
# Usage: python3 scripts/long_functions.py [--limit N] [PATH ...]   (default: 60 and src/)
#
# A function's length is counted from the line of its opening brace to the line of its closing
# brace, both included. The code is read as clang-format leaves it: comments, strings and
# character literals are blanked first, so braces inside them do not count; then every brace at
# namespace or class scope whose header (the text since the previous ';', '{' or '}') ends in a
# parameter list, optionally with qualifiers, opens a function body. Lambdas and local classes
# count towards the function that holds them.
import argparse
import pathlib
import re
import signal
import sys

NOT_FUNCTION_HEADER = re.compile(r"^\s*(template\s*<.*>\s*)?(namespace|struct|class|union|enum)\b")
FUNCTION_HEADER = re.compile(
    r"\)\s*(const|noexcept|override|final|&|&&|\s)*(->\s*[\w:<>,\s*&]+)?\s*$", re.S
)
# An '=' before the first '(' makes the braces an initializer, unless it belongs to an operator.
INITIALIZER = re.compile(r"^[^(]*(?<!operator)(?<![=!<>])=(?!=)")
FUNCTION_NAME = re.compile(r"((?:[~\w]+::)*operator\s*(?:\(\)|[^\s(]+)|[~\w:]+)\s*\(")
SCOPE_HEADER = re.compile(
    r'^\s*(namespace\b|extern\s*"C"|(template\s*<.*>\s*)?(struct|class|union)\b)', re.S
)


def blank_literals(text):
    """Replaces comments, strings and character literals by spaces, keeping every newline."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"')
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # A preprocessor line (with its continuations) holds no function body.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    """Yields (name, first line, last line) for every function body in the file."""
    code = blank_literals(path.read_text(encoding="utf-8"))
    stack = []  # per open brace: (kind, name, line) with kind "scope", "function" or "other"
    header_start = 0
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        if c not in "{};":
            continue
        in_function = any(kind == "function" for kind, _, _ in stack)
        if c == "{":
            header = code[header_start:i]
            kind = "other"
            name = ""
            if not in_function:
                if SCOPE_HEADER.match(header):
                    kind = "scope"
                elif (not NOT_FUNCTION_HEADER.match(header) and not INITIALIZER.search(header)
                      and FUNCTION_HEADER.search(header)):
                    kind = "function"
                    names = FUNCTION_NAME.findall(header)
                    name = names[0] if names else "?"
            stack.append((kind, name, line))
        elif c == "}":
            if stack:
                kind, name, first = stack.pop()
                if kind == "function":
                    yield name, first, line
        header_start = i + 1


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    parser = argparse.ArgumentParser(description="Lists the functions over a line limit.")
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("--all", action="store_true", help="list every function with its length")
    parser.add_argument("paths", nargs="*", default=["src"])
    args = parser.parse_args()
    found = []
    for root in args.paths:
        root = pathlib.Path(root)
        files = [root] if root.is_file() else sorted(
            p for p in root.rglob("*") if p.suffix in (".cpp", ".h", ".in"))
        for path in files:
            for name, first, last in functions(path):
                length = last - first + 1
                if args.all or length > args.limit:
                    found.append((length, f"{path}:{first}", name))
    for length, where, name in sorted(found, reverse=True):
        print(f"{length:4d}  {where}  {name}")
    return 1 if found and not args.all else 0


if __name__ == "__main__":
    sys.exit(main())
