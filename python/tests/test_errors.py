"""Bad input ends in varn.Error carrying message, file, absolute offset and kind; nothing crashes the interpreter."""

import copy
import errno
import os
import warnings

import numpy as np
import pytest

import varn
from varn import _varn


def read(fixtures, name):
    return (fixtures / name).read_bytes()


CASES = [
    # what, call(fixtures) , file, offset, kind
    ("primitives cut short",
     lambda f: varn.read_model(read(f, "models/xyznuv.primitives")[:-3], read(f, "models/xyznuv.visual"),
                               primitives_name="cut.primitives"), "cut.primitives", int, "invalid"),
    ("visual cut short",
     lambda f: varn.read_model(read(f, "models/xyznuv.primitives"), read(f, "models/xyznuv.visual")[:10],
                               visual_name="cut.visual"), "cut.visual", 10, "truncated"),
    ("missing model", lambda f: varn.read_model(f / "models/none.primitives"), "models/none.primitives", None, "io"),
    ("missing XML", lambda f: varn.read_xml(str(f / "none.xml")), "none.xml", None, "io"),
    ("missing tree", lambda f: varn.read_tree(f / "none.ctree"), "none.ctree", None, "io"),
    ("space rows past the end", lambda f: varn.read_space(read(f, "sample.space")[:100], name="cut.space"),
     "cut.space", 20, "invalid"),
    ("tree cut short", lambda f: varn.read_tree(read(f, "sample.ctree")[:200], name="cut.ctree"), "cut.ctree", 200,
     "truncated"),
    ("plain XML mismatched", lambda f: varn.read_xml(b"<a><b></a>", name="bad.xml"), "bad.xml", 8, "invalid"),
    ("not a space file", lambda f: varn.read_space(f / "sample.ctree"), "sample.ctree", 0, "invalid"),
]


@pytest.mark.parametrize("what,call,file,offset,kind", CASES, ids=[c[0] for c in CASES])
def test_errors_carry_file_offset_and_kind(fixtures, what, call, file, offset, kind):
    with pytest.raises(varn.Error) as caught:
        call(fixtures)
    error = caught.value
    assert error.file.endswith(file) and error.kind == kind
    if offset is int:
        assert isinstance(error.offset, int)
    else:
        assert error.offset == offset
    assert error.message and error.message in str(error) and error.file in str(error)


def test_every_prefix_of_a_model_reads_or_fails_cleanly(fixtures):
    primitives = read(fixtures, "models/set3_xyznuviiiwwtbpc.primitives")
    visual = read(fixtures, "models/set3_xyznuviiiwwtbpc.visual")
    failures = 0
    for end in range(len(primitives)):
        try:
            varn.read_model(primitives[:end], visual)
        except varn.Error as e:
            failures += 1
            assert e.file == "<primitives>"
    assert failures > 0
    for end in range(len(visual)):
        try:
            varn.read_model(primitives, visual[:end])
        except varn.Error as e:
            assert e.file == "<visual>"


def test_packages_errors(fixtures, tmp_path):
    with pytest.raises(varn.Error):
        varn.Packages(tmp_path / "no game")
    packages = varn.Packages(fixtures / "game")
    # What the installation does not hold is missing as a file is.
    with pytest.raises(FileNotFoundError, match="Failed to find file 'text/none.txt'") as caught:
        packages.open("text/none.txt")
    assert isinstance(caught.value, varn.Error) and caught.value.kind == "notFound"
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(FileNotFoundError, match="Failed to find path 'nowhere'"):
        list(packages.walk("nowhere"))
    with pytest.raises(varn.Error, match="leaves the installation") as caught:
        packages.open("../secret.txt")
    assert not isinstance(caught.value, OSError) and caught.value.kind == "invalid"


def test_wrong_argument_types_are_type_errors():
    with pytest.raises(TypeError):
        varn.read_model(12, "x.visual")
    with pytest.raises(TypeError):
        varn.read_model(b"primitives bytes alone")
    with pytest.raises(TypeError):
        varn.read_xml(None)


MISSING = [
    ("model", lambda p: varn.read_model(p / "none.primitives", p / "none.visual")),
    ("visual beside bytes", lambda p: varn.read_model(b"p", p / "none.visual")),
    ("xml", lambda p: varn.read_xml(p / "none.xml")),
    ("tree", lambda p: varn.read_tree(p / "none.ctree")),
    ("space", lambda p: varn.read_space(p / "none.space")),
    ("dds", lambda p: varn.read_dds(p / "none.dds")),
]


@pytest.mark.parametrize("what,call", MISSING, ids=[m[0] for m in MISSING])
def test_a_missing_file_is_a_varn_error_and_a_file_not_found_error(tmp_path, what, call):
    with pytest.raises(FileNotFoundError) as caught:
        call(tmp_path)
    error = caught.value
    assert isinstance(error, varn.Error) and isinstance(error, OSError)
    assert error.kind == "io" and error.errno == errno.ENOENT and error.filename == error.file
    assert error.file.startswith(str(tmp_path)) and str(error).startswith(error.file + ": ")


def test_a_folder_or_an_unwritable_target_is_the_oserror_python_has_for_it(tmp_path, source_dir):
    with pytest.raises(IsADirectoryError) as caught:
        varn.read_xml(tmp_path)
    assert isinstance(caught.value, varn.Error)
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    with pytest.raises(varn.Error) as caught:
        varn.write_obj(model, tmp_path / "no folder" / "crate.obj")
    assert isinstance(caught.value, OSError) and caught.value.kind == "io"


def test_names_that_are_not_utf8_are_a_varn_error(fixtures, tool, tmp_path):
    visual = tool("xml", fixtures / "models/xyznuv.visual").encode()
    identifier = visual.index(b"<identifier>material_0") + len(b"<identifier>")
    latin1 = visual[:identifier] + b"caf\xe9" + visual[identifier:]
    primitives = (fixtures / "models/xyznuv.primitives").read_bytes()
    with pytest.raises(varn.Error, match="identifier is not UTF-8") as caught:
        varn.read_model(primitives, latin1, visual_name="latin1.visual")
    assert caught.value.file == "latin1.visual" and caught.value.kind == "invalid"
    with pytest.raises(varn.Error, match="text is not UTF-8") as caught:
        varn.read_xml(b"<a>caf\xe9</a>", name="latin1.xml")
    assert caught.value.file == "latin1.xml"


class _BytesPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def _every_path_argument(model, fixtures, p):
    """Each function with a path argument, called with p there (and good arguments elsewhere)."""
    pixels = np.zeros((4, 4, 4), np.uint8)
    return [
        lambda: varn.read_model_file(p), lambda: varn.read_model(_BytesPath(p)), lambda: varn.read_xml(_BytesPath(p)),
        lambda: varn.read_tree(_BytesPath(p)), lambda: varn.read_space(_BytesPath(p)),
        lambda: varn.read_dds(_BytesPath(p)), lambda: varn.import_model(_BytesPath(p + b".obj")),
        lambda: varn.visual_path_for(p + b".primitives"), lambda: varn.write_obj(model, p + b".obj"),
        lambda: varn.write_collada(model, p + b".dae"), lambda: varn.write_gltf(model, p + b".glb"),
        lambda: varn.write_game_model(model, p + b".primitives"), lambda: varn.pack_xml(varn.Element("a"), p),
        lambda: varn.write_png(pixels, p + b".png"), lambda: varn.write_dds(pixels, p + b".dds"),
        lambda: varn.write_map(fixtures / "sample.space", p + b".glb"),
        lambda: varn.write_tree(fixtures / "sample.ctree", p + b".glb"),
        lambda: varn.create_package(p, p + b".pkg"), lambda: varn.add_to_package(p + b".pkg", [p]),
        lambda: varn.Packages(p),
    ]


def test_a_path_that_is_not_utf8_is_a_varn_error_wherever_it_is_given(fixtures, tmp_path):
    model = varn.read_model(fixtures / "models/xyznuv.primitives")
    bad = os.fsencode(tmp_path) + b"/caf\xe9"
    for n, call in enumerate(_every_path_argument(model, fixtures, bad)):
        with pytest.raises(varn.Error, match="the path is not UTF-8 text") as caught:
            call()
        assert caught.value.kind == "invalid" and "caf\\xe9" in caught.value.file, n
    # A bytes path that is UTF-8 is a path like any other.
    varn.write_gltf(model, os.fsencode(tmp_path) + b"/caf\xc3\xa9.glb")
    assert (tmp_path / "caf\u00e9.glb").is_file()


def test_messages_that_hold_any_bytes_still_reach_python():
    with pytest.raises(varn.Error) as caught:
        varn.read_xml(b"\x45\x62\xa1\xa5\xff\xfe", name="odd.xml")
    assert "odd.xml" in str(caught.value)


@pytest.mark.parametrize("make", [
    lambda: _varn._Space.__new__(_varn._Space),
    lambda: _varn._Space(),
    lambda: _varn._Installation.__new__(_varn._Installation),
    lambda: _varn._Installation("game", None),
], ids=["_Space.__new__", "_Space()", "_Installation.__new__", "_Installation()"])
def test_private_classes_come_only_from_their_factories(make):
    with pytest.raises(TypeError, match="cannot create"):
        make()


def test_a_private_object_cannot_be_copied_into_an_empty_one(fixtures):
    space = varn.read_space(fixtures / "sample.space")
    with pytest.raises(TypeError):
        copy.copy(space._space)
    assert space.chunks  # the original is untouched


def test_warnings_go_through_the_warnings_module_not_standard_output(fixtures, capfd):
    with pytest.warns(varn.Warning, match="cube.dds: .*first face"):
        image = varn.read_dds(fixtures / "textures/cube.dds")
    assert (image.width, image.height) == (4, 4)
    with pytest.warns(varn.Warning, match="outside.txt in .*models.pkg leaves res/"):
        varn.Packages(fixtures / "game")
    assert issubclass(varn.Warning, UserWarning)
    out, _ = capfd.readouterr()
    assert out == ""
    with warnings.catch_warnings():
        warnings.simplefilter("error", varn.Warning)
        with pytest.raises(varn.Warning):
            varn.read_dds(fixtures / "textures/cube.dds")


def test_writers_warn_through_the_warnings_module(source_dir, tmp_path, capfd):
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    node = next(iter(model.nodes.values()))
    node["transform"] = [float("nan")] * len(node["transform"])
    with pytest.warns(varn.Warning, match="the identity is written instead"):
        varn.write_gltf(model, tmp_path / "m.glb")
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    group = next(iter(model.groups()))
    group.colours = np.zeros((len(group.positions), 4), np.uint8)
    group.uv2 = np.zeros((len(group.positions), 2))
    with pytest.warns(varn.Warning, match="colours and second texture coordinates"):
        varn.write_game_model(model, tmp_path / "m.primitives")
    assert capfd.readouterr().out == ""


def _deep(levels):
    root = varn.Element("e")
    at = root
    for _ in range(levels):
        child = varn.Element("e")
        at.children.append(child)
        at = child
    return root


def _looped():
    root = varn.Element("a", None, {}, None, [varn.Element("b")])
    root.children[0].children.append(root)
    return root


# Values Python can hold but the formats cannot are TypeError or varn.Error, never RuntimeError or RecursionError.
BAD_VALUES = [
    ("a tag that is no str", lambda p: varn.pack_xml(varn.Element(5)), TypeError),
    ("a lone surrogate", lambda p: varn.pack_xml(varn.Element("a", "\ud800")), varn.Error),
    ("an element inside itself", lambda p: varn.pack_xml(_looped()), varn.Error),
    ("5,000 levels", lambda p: varn.pack_xml(_deep(5000)), varn.Error),
    ("a tree's level of detail past any", lambda p: varn.write_tree(b"x", p / "t.glb", lod=2**63), ValueError),
    ("a switch that is no bool", lambda p: varn.map_glb(b"x", optimize="yes"), TypeError),
]


@pytest.mark.parametrize("what,call,error", BAD_VALUES, ids=[b[0] for b in BAD_VALUES])
def test_values_the_formats_cannot_hold_are_clean_errors(tmp_path, what, call, error):
    with pytest.raises(error):
        call(tmp_path)


def test_model_values_are_checked_before_any_writer(source_dir, tmp_path):
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    group = next(iter(model.groups()))
    group.indices = group.indices[:2]
    for write in (lambda: varn.obj_texts(model), lambda: varn.write_gltf(model, tmp_path / "m.glb")):
        with pytest.raises(varn.Error, match="2 indices are not whole triangles"):
            write()
    # An index outside the group: every writer refuses it with one message; cleaned faces drop it.
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    group = next(iter(model.groups()))
    count = len(group.positions)
    group.indices = group.indices.copy()
    group.indices[2] = count
    message = f"set_0_group_0: index 2 \\({count}\\) is outside the group's {count} vertices"
    for write in (lambda: varn.obj_texts(model), lambda: varn.write_obj(model, tmp_path / "m.obj"),
                  lambda: varn.collada_text(model), lambda: varn.write_gltf(model, tmp_path / "m.glb")):
        with pytest.raises(varn.Error, match=message):
            write()
    assert "f " in varn.obj_texts(model, clean_faces=True)[0]
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    next(iter(model.nodes.values()))["children"] = [1]
    with pytest.raises(TypeError, match="scene nodes are a dict"):
        varn.write_game_model(model, tmp_path / "m.primitives")


def test_a_fifo_is_refused_not_waited_for(tmp_path):
    fifo = tmp_path / "t.dds"
    os.mkfifo(fifo)
    with pytest.raises(varn.Error, match="not a regular file"):
        varn.read_dds(fifo)
