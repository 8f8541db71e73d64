"""Fixtures of the Python tests: files written by the C++ builders (VARN_FIXTURES names the writer) and the `varn`
tool (VARN_TOOL) whose outputs the module's results are compared with. ctest sets both."""

import os
import subprocess
from pathlib import Path

import pytest


def _program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.exit(f"{variable} must name the built program (ctest sets it)", returncode=2)
    return path


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([_program("VARN_FIXTURES"), str(folder)], check=True)
    return folder


@pytest.fixture(scope="session")
def source_dir() -> Path:
    return Path(os.environ.get("VARN_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="session")
def tool():
    """Runs `varn ARGS...` and returns its standard output; a failure fails the test."""
    program = _program("VARN_TOOL")

    def run(*args) -> str:
        done = subprocess.run([program, *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run
