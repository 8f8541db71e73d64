"""The type stubs describe the package as it is: the same public names, the same parameters, docstrings on all."""

import ast
import inspect
from pathlib import Path

import varn


def stub_tree():
    return ast.parse((Path(varn.__file__).parent / "__init__.pyi").read_text())


def test_stubs_name_every_public_function_and_class_with_its_parameters():
    stubbed = {node.name: node for node in stub_tree().body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(varn.__all__) - {"Error"} <= set(stubbed) | {"Error"}
    assert "Error" in stubbed
    for name in varn.__all__:
        real = getattr(varn, name)
        assert real.__doc__, name
        node = stubbed[name]
        if isinstance(node, ast.FunctionDef):
            args = node.args
            stub_params = [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs]
            assert stub_params == list(inspect.signature(real).parameters), name
        elif name != "Error":
            methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
            for method, stub in methods.items():
                target = getattr(real, method)
                if isinstance(target, property):
                    continue
                params = [a.arg for a in stub.args.args + stub.args.kwonlyargs]
                assert params == list(inspect.signature(target).parameters), f"{name}.{method}"
                if not method.startswith("__"):
                    assert target.__doc__, f"{name}.{method}"
