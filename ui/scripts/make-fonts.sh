#!/usr/bin/env bash
# Makes the two embedded fonts and their licence texts in public/fonts/, once, by hand; the
# results are committed so that the build needs no font tools. Run it again when the
# dictionaries gain characters outside the subset.
#   Noto Sans JP: the Japanese face of Debian's fonts-noto-cjk (static Regular), served for
#     weights 100-600.
#   LINE Seed JP Bold: the 700 subsets of npm @fontsource/line-seed-jp merged into one file.
# Both are subset to Latin, kana, JIS X 0208 (levels 1 and 2 kanji, through Shift_JIS) and every character of the
# dictionaries. Needs Debian fonttools, python3-brotli and fonts-noto-cjk (/usr/bin/python3).
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$ui/public/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
mkdir -p "$out"

"$py" - "$ui" "$work/chars.txt" <<'PY'
import sys, pathlib
ui, dest = pathlib.Path(sys.argv[1]), sys.argv[2]
chars = set()
for lo, hi in [(0x20, 0x7E), (0xA0, 0xFF), (0x2000, 0x206F), (0x2190, 0x21FF), (0x2460, 0x24FF),
               (0x2500, 0x25FF), (0x2600, 0x26FF), (0x3000, 0x30FF), (0xFF00, 0xFFEF)]:
    chars.update(map(chr, range(lo, hi + 1)))
for cp in range(0x4E00, 0xA000):
    try:
        chr(cp).encode('shift_jis')
        chars.add(chr(cp))
    except UnicodeEncodeError:
        pass
for name in ('ja.ts', 'en.ts'):
    chars.update((ui / 'src/i18n' / name).read_text(encoding='utf-8'))
chars.discard('\n')
open(dest, 'w', encoding='utf-8').write(''.join(sorted(chars)))
PY

pyftsubset /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc --font-number=0 \
  --text-file="$work/chars.txt" --flavor=woff2 --no-hinting \
  --name-IDs='*' --output-file="$out/NotoSansJP-variable.woff2"

seed="$ui/node_modules/@fontsource/line-seed-jp/files"
parts=()
for f in "$seed"/line-seed-jp-*-700-normal.woff2; do
  t="$work/$(basename "$f" .woff2).ttf"
  "$py" -c 'import sys; from fontTools.ttLib import TTFont; f = TTFont(sys.argv[1]); f.flavor = None; f.save(sys.argv[2])' "$f" "$t"
  parts+=("$t")
done
(cd "$work" && pyftmerge --output-file="$work/seed.ttf" "${parts[@]}")
pyftsubset "$work/seed.ttf" --text-file="$work/chars.txt" --flavor=woff2 \
  --name-IDs='*' --output-file="$out/LINESeedJP-Bold.woff2"

# Licence texts: each font's own copyright notice, then the SIL Open Font License 1.1.
"$py" - "$seed/../LICENSE" "$out" /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$seed/line-seed-jp-0-700-normal.woff2" <<'PY'
import sys, re
from fontTools.ttLib import TTFont
licence, out, noto, seed = sys.argv[1:5]
text = open(licence, encoding='utf-8').read()
body = text[text.index('This Font Software is licensed'):]
def notice(font):
    return font['name'].getDebugName(0).strip()
for name, font in (('OFL-NotoSansJP.txt', TTFont(noto, fontNumber=0, lazy=True)), ('OFL.txt', TTFont(seed, lazy=True))):
    open(f'{out}/{name}', 'w', encoding='utf-8').write(notice(font) + '\n\n' + body)
PY
ls -l "$out"
