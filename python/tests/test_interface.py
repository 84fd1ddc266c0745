"""What a user reads: the package docstring's example runs, help() names the
calls, the stubs say what the module takes, the version is the command's."""
import ast
import doctest
import inspect
import os
import pydoc
import subprocess

import fenwrack
import fenwrack._fenwrack


def test_docstring_example_runs():
    assert doctest.testmod(fenwrack, raise_on_error=True).attempted > 0


def test_help_names_the_calls():
    text = pydoc.render_doc(fenwrack, renderer=pydoc.plaintext)
    for name in ("convert(data, mode='ansi', *, reader_text=False, main_content=False)",
                 "convert_many(pages, mode='ansi', *, reader_text=False, main_content=False, threads=1)",
                 "convert_into(data, out, mode='ansi', *, reader_text=False, main_content=False)", "bound(n, /)",
                 "class Converter", "feed(self, data, /)", "finish(self, /)", "GIL_MINSIZE", "SPLIT_MINSIZE",
                 "Example"):
        assert name in text, name


def stub_signatures():
    folder = os.path.dirname(fenwrack.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "_fenwrack.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    signatures = {}
    for node in tree.body:
        functions = [(node.name, node)] if isinstance(node, ast.FunctionDef) else []
        if isinstance(node, ast.ClassDef):
            functions = [(f"{node.name}.{f.name}", f) for f in node.body if isinstance(f, ast.FunctionDef)]
        for name, f in functions:
            a = f.args
            defaults = [None] * (len(a.posonlyargs) + len(a.args) - len(a.defaults)) + a.defaults
            params = [(p.arg, "POSITIONAL_ONLY", d) for p, d in zip(a.posonlyargs, defaults)]
            params += [(p.arg, "POSITIONAL_OR_KEYWORD", d) for p, d in zip(a.args, defaults[len(a.posonlyargs):])]
            params += [(p.arg, "KEYWORD_ONLY", d) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
            signatures[name] = [(n, k, None if d is None else ast.literal_eval(d)) for n, k, d in params
                                if n != "self"]
    return signatures


def runtime_signature(obj):
    return [(p.name, p.kind.name, None if p.default is p.empty else p.default)
            for p in inspect.signature(obj).parameters.values() if p.name != "self"]


def test_stubs_match_the_module():
    stubs = stub_signatures()
    names = ["convert", "convert_many", "convert_into", "bound"] + (["warc_to_wet"] if hasattr(fenwrack, "warc_to_wet") else [])
    runtime = {name: getattr(fenwrack._fenwrack, name) for name in names}
    runtime.update({"Converter.__init__": fenwrack.Converter, "Converter.feed": fenwrack.Converter.feed,
                    "Converter.finish": fenwrack.Converter.finish})
    if "warc_to_wet" not in names:
        del stubs["warc_to_wet"]
    assert stubs.keys() == runtime.keys()
    for name, obj in runtime.items():
        assert stubs[name] == runtime_signature(obj), name


def test_version_is_the_commands(tool_path):
    text = subprocess.run([tool_path, "--version"], capture_output=True, check=True, text=True).stdout
    assert text.splitlines()[0] == f"fenwrack {fenwrack.__version__}"
