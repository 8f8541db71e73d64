"""varn.export: a whole installation exported through the library, as `varn export` exports it."""

import _thread
import shutil

import pytest

import varn


def _files(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def test_export_writes_what_the_tool_writes_and_the_tool_finds_it_up_to_date(fixtures, tool, tmp_path):
    game = varn.Packages(fixtures / "game")
    steps = []
    with pytest.warns(varn.Warning, match="res/models/box.primitives: texture res/maps/sample_1.dds is missing"):
        report = varn.export(game, tmp_path / "py", trees=True, jobs=2,
                             progress=lambda done, total: steps.append((done, total)))
    assert (report["converted"], report["failed"], report["up_to_date"]) == (2, 0, 0)
    [model] = report["models"]
    assert (model["path"], model["status"], model["triangles"] > 0) == ("models/box.primitives", "converted", True)
    assert steps[0] == (0, 2) and steps[-1] == (2, 2)

    tool("export", "--game", fixtures / "game", "-o", tmp_path / "tool", "--trees", "-q")
    written = _files(tmp_path / "py")
    assert "models/box.obj" in written and "trees/oak.glb" in written
    assert written == _files(tmp_path / "tool")
    assert "0 converted, 0 failed, 2 up to date" in tool("export", "--game", fixtures / "game", "-o",
                                                         tmp_path / "py", "--trees", "-q")
    # A game folder opens its own installation; other options make other outputs.
    assert varn.export(fixtures / "game", tmp_path / "py", trees=True)["up_to_date"] == 2
    assert varn.export(fixtures / "game", tmp_path / "py", normals=False)["converted"] == 1


def test_a_failed_model_is_reported_and_the_run_goes_on(fixtures, tmp_path):
    game = tmp_path / "game"
    shutil.copytree(fixtures / "game", game)
    (game / "res/models").mkdir()
    (game / "res/models/bad.primitives").write_bytes(b"not a model")
    (game / "res/models/bad.visual").write_bytes(b"<root/>")
    with pytest.warns(varn.Warning):
        report = varn.export(game, tmp_path / "out", format="glb")
    assert (report["converted"], report["failed"]) == (1, 1)
    [(file, message)] = report["failures"]
    assert file == "res/models/bad.primitives" and message
    assert {m["path"]: m["status"] for m in report["models"]} == {"models/bad.primitives": "failed",
                                                                  "models/box.primitives": "converted"}
    assert (tmp_path / "out/models/box.glb").is_file() and not (tmp_path / "out/models/bad.glb").exists()
    assert varn.export(game, tmp_path / "list", list_only=True)["listed"] == ["models/bad.primitives",
                                                                             "models/box.primitives"]


def test_what_stops_an_export_before_it_starts(fixtures, tmp_path):
    game = varn.Packages(fixtures / "game")
    with pytest.raises(varn.Error) as nothing:
        varn.export(game, tmp_path / "out", paths=["vehicles"])
    assert nothing.value.kind == "notFound"
    with pytest.raises(varn.Error, match="not a path below res/"):
        varn.export(game, tmp_path / "out", paths=["../outside"])
    for bad in (dict(format="fbx"), dict(textures="jpg"), dict(jobs=0), dict(shard=(3, 2))):
        with pytest.raises(ValueError):
            varn.export(game, tmp_path / "out", **bad)
    with pytest.raises(TypeError):
        varn.export(game, tmp_path / "out", force="yes")


def test_an_exception_from_progress_is_raised_when_the_run_is_over(fixtures, tmp_path):
    def fail(done, total):
        raise LookupError

    with pytest.warns(varn.Warning), pytest.raises(LookupError):
        varn.export(fixtures / "game", tmp_path / "out", progress=fail)
    assert (tmp_path / "out/models/box.obj").is_file()


def test_ctrl_c_stops_the_run_before_the_next_job(fixtures, tmp_path):
    def interrupt_after_the_first(done, total):
        if done == 1:
            _thread.interrupt_main()  # as Ctrl+C would: the handler runs on the main thread

    with pytest.warns(varn.Warning), pytest.raises(KeyboardInterrupt):
        varn.export(fixtures / "game", tmp_path / "out", trees=True, jobs=1, progress=interrupt_after_the_first)
    # The model came first and is whole; the tree was not begun, and nothing half-written is left.
    assert sorted(_files(tmp_path / "out")) == ["models/.box.obj.stamp", "models/box.mtl", "models/box.obj"]
    report = varn.export(fixtures / "game", tmp_path / "out", trees=True)
    assert (report["converted"], report["up_to_date"]) == (1, 1)
