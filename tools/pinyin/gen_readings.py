#!/usr/bin/env python3
"""Generates common/PinyinReadings.cpp, the reading table of the pinyin
initials, from the Unihan readings of Debian's unicode-data package.

    python3 tools/pinyin/gen_readings.py [/usr/share/unicode/Unihan_Readings.txt(.bz2)]

The build does not run this; the generated file is committed. The Unihan
data is transformed: readings lose their tone marks, ü becomes v, only
readings in the syllable table are kept and one reading per character is
chosen by the rules below.
"""
import bz2
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(ROOT, "common", "PinyinReadings.cpp")

# Slots 1..405; slot 394 is empty. The odd places of ji, qiao and yao are kept.
SYLLABLES = (
    "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca cai can cang cao ce "
    "ceng cha chai chan chang chao che chen cheng chi chong chou chu chuai chuan chuang chui chun chuo ci cong "
    "cou cu cuan cui cun cuo da dai dan dang dao de deng di dian diao die ding diu dong dou du duan dui dun duo "
    "e en er fa fan fang fei fen feng fu fou ga gai gan gang gao ge ji gen geng gong gou gu gua guai guan guang "
    "gui gun guo ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo jia jian jiang "
    "qiao jiao jie jin jing jiong jiu ju juan jue jun ka kai kan kang kao ke ken keng kong kou ku kua kuai kuan "
    "kuang kui kun kuo la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu long lou lu luan "
    "lue lun luo ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu na nai nan nang nao "
    "ne nei nen neng ni nian niang niao nie nin ning niu nong nu nuan nue yao nuo o ou pa pai pan pang pao pei "
    "pen peng pi pian piao pie pin ping po pou pu qi qia qian qiang qie qin qing qiong qiu qu quan que qun ran "
    "rang rao re ren reng ri rong rou ru ruan rui run ruo sa sai san sang sao se sen seng sha shai shan shang "
    "shao she shen sheng shi shou shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo ta "
    "tai tan tang tao te teng ti tian tiao tie ting tong tou tu tuan tui tun tuo wa wai wan wang wei wen weng wo "
    "wu xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun ya yan yang ye yi yin ying yo yong you yu "
    "yuan yue yun za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhen zheng zhi zhong zhou zhu "
    "zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu zuan zui zun zuo"
).split() + [""] + "ei m n dia cen nou jv qv xv lv nv".split()
assert len(SYLLABLES) == 405 and SYLLABLES[393] == ""
SLOT = {s: i + 1 for i, s in enumerate(SYLLABLES) if s}

# Level 1 is ordered by reading: the initial of each code's reading.
LEVEL1_RANGES = [
    ("A", 0xB0A1, 0xB0C4), ("B", 0xB0C5, 0xB2C0), ("C", 0xB2C1, 0xB4ED), ("D", 0xB4EE, 0xB6E9),
    ("E", 0xB6EA, 0xB7A1), ("F", 0xB7A2, 0xB8C0), ("G", 0xB8C1, 0xB9FD), ("H", 0xB9FE, 0xBBF6),
    ("J", 0xBBF7, 0xBFA5), ("K", 0xBFA6, 0xC0AB), ("L", 0xC0AC, 0xC2E7), ("M", 0xC2E8, 0xC4C2),
    ("N", 0xC4C3, 0xC5B5), ("O", 0xC5B6, 0xC5BD), ("P", 0xC5BE, 0xC6D9), ("Q", 0xC6DA, 0xC8BA),
    ("R", 0xC8BB, 0xC8F5), ("S", 0xC8F6, 0xCBF9), ("T", 0xCBFA, 0xCDD9), ("W", 0xCDDA, 0xCEF3),
    ("X", 0xCEF4, 0xD1B8), ("Y", 0xD1B9, 0xD4D0), ("Z", 0xD4D1, 0xD7F9),
]
LEVEL1_EXCEPTIONS = {
    0xB0D2: "pa", 0xB1D9: "pi", 0xB3A4: "zhang", 0xB3D7: "shi", 0xB4B1: "zhuang", 0xB5D4: "zhai",
    0xB5F7: "tiao", 0xB6DA: "tun", 0xB7F0: None, 0xB8AC: "pu", 0xB8F2: "ha", 0xB8F8: None,
    0xBABB: "ben", 0xBAD1: "mo", 0xBCF7: "kan", 0xBDC4: "yao", 0xBFA9: "ge", 0xC6D9: "bao",
    0xC9B2: "cha", 0xCBDE: "xiu", 0xCFC3: "sha", 0xD0AE: "jia", 0xD0D0: "hang", 0xD0F3: "chu",
    0xD3F5: "xu", 0xD4F8: "ceng", 0xD5A4: "shan",
}
NO_READING = {0xF7D4}  # 髟

FIELDS = ["kHanyuPinlu", "kMandarin", "kTGHZ2013", "kXHC1983", "kHanyuPinyin"]


def plain(reading):
    """Tone marks dropped, ü as v (but lüe and nüe as lue and nue, as the table has them)."""
    r = unicodedata.normalize("NFD", reading.lower()).replace("u\u0308", "v")
    r = "".join(c for c in r if not unicodedata.combining(c))
    return {"lve": "lue", "nve": "nue"}.get(r, r)  # the table spells these two with u


def parse_field(field, value):
    out = []
    if field == "kHanyuPinlu":
        pairs = re.findall(r"([^\s(]+)\((\d+)\)", value)
        pairs.sort(key=lambda p: -int(p[1]))  # stable: equal counts keep their order
        out = [p[0] for p in pairs]
    elif field == "kMandarin":
        out = value.split()
    else:  # "page.position:reading,reading page:reading"
        for item in value.split():
            out.extend(item.split(":", 1)[1].split(","))
    return [plain(r) for r in out]


def load(path):
    opener = bz2.open if path.endswith(".bz2") else open
    readings = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            cp, field, value = line.rstrip("\n").split("\t", 2)
            if field in FIELDS:
                readings.setdefault(int(cp[2:], 16), {})[field] = value
    return readings


def candidates(fields):
    seen = []
    for field in FIELDS:
        if field in fields:
            for r in parse_field(field, fields[field]):
                if r in SLOT and r not in seen:
                    seen.append(r)
    return seen


def is_unified_ideograph(cp):
    return 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF


def level1_letter(code):
    for letter, lo, hi in LEVEL1_RANGES:
        if lo <= code <= hi:
            return letter
    return None


def area(lead, trail):
    if 0xB0 <= lead <= 0xF7 and trail >= 0xA1:
        return 1 if lead <= 0xD7 else 2
    if 0x81 <= lead <= 0xA0:
        return 3
    if 0xAA <= lead <= 0xFE and trail <= 0xA0:
        return 4
    return 0  # symbols, user-defined areas


def reading_for(lead, trail, readings):
    code = lead << 8 | trail
    a = area(lead, trail)
    if a == 0 or trail == 0x7F or code in NO_READING or 0xFE50 <= code <= 0xFEA0:
        return None
    if code in LEVEL1_EXCEPTIONS:
        return LEVEL1_EXCEPTIONS[code]
    try:
        ch = bytes([lead, trail]).decode("gbk")
    except UnicodeDecodeError:
        return None
    if len(ch) != 1 or not is_unified_ideograph(ord(ch)):
        return None  # kana, bopomofo, compatibility characters and the like
    cands = candidates(readings.get(ord(ch), {}))
    if a == 1:
        letter = level1_letter(code)
        matching = [c for c in cands if c[0].upper() == letter]
        if not matching:
            raise SystemExit(f"level 1 {code:04X} {ch}: no reading with initial {letter} in {cands}")
        return matching[0]
    return cands[0] if cands else None


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/Unihan_Readings.txt"
    if not os.path.exists(src) and os.path.exists(src + ".bz2"):
        src += ".bz2"
    readings = load(src)
    table = []
    counts = {1: 0, 2: 0, 3: 0, 4: 0}
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            r = reading_for(lead, trail, readings)
            table.append(SLOT[r] if r else 0)
            if r:
                counts[area(lead, trail)] += 1
    assert len(table) == 24066
    lines = []
    for i in range(0, len(table), 24):
        lines.append("    " + ",".join(str(v) for v in table[i:i + 24]) + ",")
    syllables = ",".join(f'"{s}"' for s in SYLLABLES)
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(
            "// Generated by tools/pinyin/gen_readings.py from Unihan_Readings.txt (Unicode 15.0,\n"
            "// Debian's unicode-data package); do not edit. The Unicode data was transformed:\n"
            "// tone marks dropped, ü written v, one reading chosen per character.\n"
            "// Copyright © 1991-2022 Unicode, Inc.; see UNICODE-LICENSE.txt beside this file.\n"
            f"// Characters with a reading: level 1 {counts[1]}, level 2 {counts[2]}, area 3 {counts[3]},"
            f" area 4 {counts[4]}.\n"
            "#include \"common/PinyinReadings.h\"\n\n"
            "namespace osvika::common::pinyin {\n\n"
            f"const char* const kSyllables[406] = {{\"\",{syllables}}};\n\n"
            "const unsigned short kReadings[24066] = {\n" + "\n".join(lines) + "\n};\n\n"
            "}  // namespace osvika::common::pinyin\n")
    print(f"level 1 {counts[1]}, level 2 {counts[2]}, area 3 {counts[3]}, area 4 {counts[4]}, "
          f"total {sum(counts.values())}")


if __name__ == "__main__":
    main()
