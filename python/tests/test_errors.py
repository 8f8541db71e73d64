"""Bad input ends in varn.Error carrying message, file, absolute offset and kind; nothing crashes the interpreter."""

import pytest

import varn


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
    with pytest.raises(varn.Error, match="Failed to find file 'text/none.txt'"):
        packages.open("text/none.txt")
    with pytest.raises(varn.Error, match="Failed to find path 'nowhere'"):
        list(packages.walk("nowhere"))


def test_wrong_argument_types_are_type_errors():
    with pytest.raises(TypeError):
        varn.read_model(12, "x.visual")
    with pytest.raises(TypeError):
        varn.read_model(b"primitives bytes alone")
    with pytest.raises(TypeError):
        varn.read_xml(None)
