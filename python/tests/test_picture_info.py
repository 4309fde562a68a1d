"""Tags, picture facts and the damage policy through the package."""

import pytest

import vantordec
from conftest import fixture


def facts_of(name, drop_damaged=False, damage=None):
    units = [u for u, _ in vantordec.read_units(fixture(name))]
    if damage is not None:
        units[damage] = units[damage][: len(units[damage]) // 3]  # a picture cut short
    facts = []
    with vantordec.Decoder(codec=vantordec.read_units(fixture(name)).codec, drop_damaged=drop_damaged) as dec:
        for i, unit in enumerate(units):
            if dec.decode(unit, tag=100 + i) is not None:
                facts.append(dec.picture_info)
            else:
                assert dec.picture_info is None
        for _ in dec.flush():
            facts.append(dec.picture_info)
    return facts


@pytest.mark.parametrize("name", ["progressive_352x288_bframes.264", "mpeg4_320x240_bframes.m4v",
                                  "hevc_320x240_bframes.265"])
def test_tags_come_out_with_their_pictures_in_display_order(name):
    facts = facts_of(name)
    tags = [f["tag"] for f in facts]
    assert len(set(tags)) == len(tags)
    assert tags != sorted(tags)  # B pictures come out before the references decoded ahead of them
    assert facts[0]["key_picture"] and facts[0]["picture_type"] == "I"
    assert "B" in {f["picture_type"] for f in facts}
    assert all(f["damage"] == 0 and f["written_size"] == f["decoded_size"] for f in facts)


def test_damaged_pictures_are_withheld_when_asked():
    kept = facts_of("slices4_352x288.264", damage=3)
    dropped = facts_of("slices4_352x288.264", drop_damaged=True, damage=3)
    assert any(f["damage"] for f in kept)
    assert not any(f["damage"] for f in dropped)
    assert len(dropped) < len(kept)
    assert sum(f["units_not_shown"] for f in dropped) == len(kept) - len(dropped)


def test_drop_damaged_is_settable():
    with vantordec.Decoder() as dec:
        assert dec.drop_damaged is False
        dec.drop_damaged = True
        assert dec.drop_damaged is True
