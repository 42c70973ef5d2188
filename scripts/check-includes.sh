#!/usr/bin/env bash
# Finds the C++ files that compile only thanks to their target's precompiled header. That header (Qt, the
# standard library, GoogleTest) comes first in every file of the target, so it hides a file that forgets to
# include what it uses, and every build without it (GCC's, by default) then stops at that file.
#
#     JOBS=2 ./scripts/check-includes.sh [build folder]     (default: build/sanitize, once built)
#
# Compiling every file again without the header, syntax only, costs about as much CPU time as the build.
# Instead the #include lines tell what each file reaches on its own (read whatever their conditions, so a file
# may count as reaching more than it does), and only a file that misses one of the precompiled headers and
# names what that header declares is compiled again, syntax only, without the precompiled header. A header of
# ours is judged by what it reaches itself and compiled alone: every header stands alone (each source includes
# its own first), so one that compiles alone compiles in every file that includes it, and a file is judged by
# what it names itself. A class declared ahead ("class QDir;") needs no header. The names are the class of a Qt
# header (<QDir>: QDir) and the table below for the others.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/sanitize}
[ -f "$build/compile_commands.json" ] || { echo "check-includes: configure and build $build first" >&2; exit 2; }
# JOBS bounds the parallelism on a shared machine (default: every core).
python3 - "$(cd "$build" && pwd)" "${JOBS:-$(nproc)}" <<'EOF'
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

build, jobs = sys.argv[1] + "/", int(sys.argv[2])
entries = json.load(open(build + "compile_commands.json"))
source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", open(build + "CMakeCache.txt").read(), re.M)[1] + "/"

ALGORITHMS = ("sort|stable_sort|find|find_if|find_if_not|any_of|all_of|none_of|min|max|minmax|clamp|count|count_if|"
              "remove|remove_if|lower_bound|upper_bound|equal_range|binary_search|reverse|copy|copy_if|copy_n|fill|"
              "fill_n|equal|unique|min_element|max_element|transform|for_each|partition|stable_partition|"
              "nth_element|partial_sort|search|mismatch|rotate|merge|adjacent_find|lexicographical_compare|"
              "is_sorted|set_difference|set_intersection|set_union|includes|generate|replace|replace_if")
# What a header of the standard library or GoogleTest declares, as the code names it; a Qt header <QFoo> declares
# the class QFoo.
NAMES = {
    "algorithm": rf"std::(ranges::)?({ALGORITHMS})\b",
    "array": r"std::(array|to_array)\b",
    "atomic": r"std::atomic",
    "chrono": r"std::chrono|chrono_literals",
    "cmath": r"std::(abs|round|l?lround|floor|ceil|trunc|sqrt|pow|exp|log|log2|log10|fabs|fmod|hypot|isnan|isinf|"
             r"isfinite|sin|cos|tan|atan2?)\b",
    "cstring": r"\b(std::)?(mem(cpy|move|set|cmp|chr)|str(len|cmp|ncmp|chr|rchr|str|error|cpy|ncpy))\s*\(",
    "functional": r"std::(function|bind|ref|cref|invoke|hash|less|greater|equal_to|identity|not_fn)\b",
    "memory": r"std::(unique_ptr|shared_ptr|weak_ptr|make_unique|make_shared|enable_shared_from_this|addressof|"
              r"static_pointer_cast|dynamic_pointer_cast|construct_at|destroy_at)\b",
    "mutex": r"std::(mutex|recursive_mutex|lock_guard|unique_lock|scoped_lock|call_once|once_flag)\b",
    "optional": r"std::(optional|nullopt|make_optional)\b",
    "span": r"std::(span|dynamic_extent|as_bytes|as_writable_bytes)\b",
    "string": r"std::(string|u16string|u8string|to_string|stoi|stol|stoll|stoul|stoull|stod|getline)\b",
    "string_view": r"std::(u16|u8)?string_view\b|\"sv\b",
    "utility": r"std::(move|forward|pair|make_pair|exchange|swap|as_const|declval|index_sequence|"
               r"make_index_sequence|in_place|cmp_\w+)\b",
    "vector": r"std::vector\b",
    "gtest/gtest.h": r"\b(TEST|TEST_F|TEST_P|EXPECT_\w+|ASSERT_\w+|GTEST_\w+)\b|\btesting::",
}

def names(header):
    if header in NAMES:
        return re.compile(NAMES[header])
    if re.fullmatch(r"Q\w+", header):
        return re.compile(rf"\b{header}\b")
    sys.exit(f"check-includes: no names known for the precompiled header <{header}>: add them to NAMES")

DEPENDENCY_OPTIONS = {"-MD", "-MMD"}
DEPENDENCY_OPTIONS_WITH_VALUE = {"-MF", "-MT", "-MQ"}

def without_precompiled_header(arguments):
    """The compile command without its precompiled header, output and dependency file (a check must not replace
    the build's); None if it has none."""
    kept, header, at = [], None, 0
    while at < len(arguments):
        argument = arguments[at]
        # clang: -Xclang -include-pch -Xclang FILE.pch -Xclang -include -Xclang FILE.hxx; GCC: -include FILE.hxx
        if argument == "-Xclang" and at + 3 < len(arguments) and arguments[at + 1] in ("-include-pch", "-include"):
            if arguments[at + 3].endswith("cmake_pch.hxx"):
                header = arguments[at + 3]
            at += 4
        elif argument == "-include" and at + 1 < len(arguments) and "cmake_pch" in arguments[at + 1]:
            header, at = arguments[at + 1].removesuffix(".gch"), at + 2
        elif (argument == "-o" or argument in DEPENDENCY_OPTIONS_WITH_VALUE) and at + 1 < len(arguments):
            at += 2
        elif argument in DEPENDENCY_OPTIONS:
            at += 1
        else:
            kept.append(argument)
            at += 1
    return (kept, header) if header else None

def search_path(arguments, directory):
    """The folders searched for <...>: the command's own, then the compiler's."""
    folders, at = [], 0
    while at < len(arguments):
        argument = arguments[at]
        if argument in ("-I", "-isystem") and at + 1 < len(arguments):
            folders.append(arguments[at + 1])
            at += 1
        elif argument.startswith("-I"):
            folders.append(argument[2:])
        at += 1
    compiler = arguments[0]
    if compiler not in builtin_folders:
        run = subprocess.run([compiler, "-std=c++20", "-E", "-x", "c++", "-", "-v"], input="",
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        listing = run.stderr.split("search starts here:")[-1].split("End of search list.")[0]
        builtin_folders[compiler] = [line.strip() for line in listing.splitlines() if line.strip().startswith("/")]
    return tuple(os.path.normpath(os.path.join(directory, f)) for f in folders + builtin_folders[compiler])
builtin_folders = {}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include(?:_next)?[ \t]*([<"])([^>"]+)[>"]', re.M)

# Each target searches its own folders, so every header is read for each of them: the lines a file includes, the
# files that exist and each name's resolution are kept, which makes the reading a matter of seconds.
include_lines = {}
def includes(path):
    if path not in include_lines:
        include_lines[path] = INCLUDE.findall(text(path))
    return include_lines[path]

existing = {}
def is_file(path):
    if path not in existing:
        existing[path] = os.path.isfile(path)
    return existing[path]

resolved = {}
def resolve(name, quoted, including, folders):
    key = (name, os.path.dirname(including) if quoted else None, folders)
    if key not in resolved:
        resolved[key] = None
        for folder in ((key[1],) if quoted else ()) + folders:
            path = os.path.join(folder, name)
            if is_file(path):
                resolved[key] = os.path.normpath(path)
                break
    return resolved[key]

children = {}
def included(path, folders):
    """The files that path includes itself, whatever the conditions around the includes: a file included only
    under a condition counts as reached, so nothing is suspected on its account."""
    if (path, folders) not in children:
        found = (resolve(name, kind == '"', path, folders) for kind, name in includes(path))
        children[path, folders] = [child for child in found if child]
    return children[path, folders]

closures = {}
def closure(path, folders):
    """Every file that path includes, directly or not, and path itself."""
    if (path, folders) not in closures:
        seen, pending = set(), [path]
        while pending:
            current = pending.pop()
            if current not in seen:
                seen.add(current)
                pending.extend(included(current, folders))
        closures[path, folders] = frozenset(seen)
    return closures[path, folders]

files = {}
def text(path):
    if path not in files:
        files[path] = open(path, errors="replace").read()
    return files[path]

codes = {}
def code(path):
    """The file without its comments, and the classes it declares ahead (which need no header)."""
    if path not in codes:
        stripped = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text(path), flags=re.S)
        codes[path] = stripped, set(re.findall(r"\b(?:class|struct)\s+(\w+)\s*;", stripped))
    return codes[path]

named = {}
def names_what(header, path):
    """Whether our file path names what header declares, beyond declaring it ahead."""
    if (header, path) not in named:
        stripped, declared_ahead = code(path)
        named[header, path] = header not in declared_ahead and names(header).search(stripped) is not None
    return named[header, path]

held = {}
def precompiled(pch):
    """The headers that the precompiled header pch holds."""
    if pch not in held:
        held[pch] = tuple(re.findall(r"^#include <([^>]+)>", text(pch), re.M))
    return held[pch]

def misses(path, pch, folders):
    """Whether path misses one of the precompiled headers and names what it declares."""
    own = closure(path, folders)
    for header in precompiled(pch):
        provided = resolve(header, False, pch, folders)
        # A Qt header such as <QString> only includes the real one, "qstring.h".
        reached = provided in own or (provided is not None and set(included(provided, folders)) <= own)
        if not reached and names_what(header, path):
            return True
    return False

def ours(path):
    return path.startswith(source) and not path.startswith(build)

def check(job):
    file, directory, arguments = job
    run = subprocess.run(arguments + ["-fsyntax-only"], cwd=directory, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    return file, run.returncode, run.stdout

units, jobs_to_run, judged, compiled = 0, [], set(), set()
for entry in entries:
    if "cmake_pch" in entry["file"]:  # the precompiled header itself
        continue
    stripped = without_precompiled_header(entry.get("arguments") or shlex.split(entry["command"]))
    if not stripped:
        continue
    units += 1
    arguments, pch = stripped
    directory = entry["directory"]
    folders = search_path(arguments, directory)
    main = os.path.normpath(os.path.join(directory, entry["file"]))
    if ours(main) and misses(main, pch, folders):
        jobs_to_run.append((entry["file"], directory, arguments))
    # Each header is judged against every set of precompiled headers it meets, and compiled alone at most once.
    for header in sorted(closure(main, folders)):
        if header == main or (header, precompiled(pch)) in judged or not ours(header):
            continue
        judged.add((header, precompiled(pch)))
        if header not in compiled and misses(header, pch, folders):
            compiled.add(header)
            source_at = [os.path.normpath(os.path.join(directory, a)) for a in arguments].index(main)
            alone = arguments[:source_at] + ["-x", "c++-header", header] + arguments[source_at + 1:]
            jobs_to_run.append((os.path.relpath(header, source), directory, alone))
failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for file, status, output in pool.map(check, jobs_to_run):
        if status != 0:
            failed += 1
            print(f"check-includes: {file} does not compile without the precompiled header:\n{output}", flush=True)
if failed:
    sys.exit(f"check-includes: {failed} files lack an include")
headers = len({header for header, _ in judged})
print(f"check-includes: {units} files and {headers} headers checked, {len(jobs_to_run)} of them compiled without the "
      "precompiled header")
EOF
