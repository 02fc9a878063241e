"""Draws the layout of one sample file, the file beside its image in memory,
as SVG: file offsets on the left, RVAs on the right, a box for each header,
section and main table, bands joining each part of the file to where the
loader puts it. The build renders it to PNG with rsvg-convert.

Usage: make_picture.py SAMPLE_FILE OUTPUT_SVG

Written as plain SVG rather than with a plotting library: the picture is
boxes, lines and text, which SVG states directly, and rsvg-convert draws it
with the system's fonts (the Kai font for the Chinese labels) the same way
on every build. Every box carries what it shows as data attributes
(data-offset, data-rva, data-size), which the tests read back.

The boxes are not to scale: a table of 12 bytes and a gap of 3 KiB would
not both be legible. Each box gives its offset or RVA and its size instead.
"""
import os
import sys
from xml.sax.saxutils import escape, quoteattr

import pe_layout

ROW = 24            # height of one table's row
BAND_GAP = 14       # space between two parts of the file
TOP = 110           # below the title and the column heads
FILE_X, MEMORY_X, BOX_W = 150, 780, 520
WIDTH = MEMORY_X + BOX_W + 150
FONT = "AR PL UKai TW, DejaVu Sans"
MONO = "DejaVu Sans Mono"

COLOURS = {  # part of the file: fill of its band
    "headers": "#dbe8f6", "gap": "#eeeeee", ".text": "#fde2c8", ".rdata": "#dff0d8",
    ".data": "#fff3c4", ".bss": "#f4dff0", ".reloc": "#e4e0f4",
}
OTHER_COLOUR = "#e6eef0"


def hx(value, width=4):
    return "0x%0*X" % (width, value)


def shown_in_band(region, band_name):
    """The rows a band shows: the headers' structures down to the data
    directory; in a section its tables, without the single descriptors."""
    if band_name == "headers":
        return region.depth <= 3 and region.name != "IMAGE_SECTION_HEADER"
    return region.depth <= 2 and region.name != "IMAGE_IMPORT_DESCRIPTOR"


def bands_of(pe):
    """The top-level parts in memory order, each with the rows it shows."""
    bands = []
    for r in pe_layout.regions(pe):
        if r.depth == 0:
            key = "headers" if r.name == "SizeOfHeaders" else r.name
            bands.append({"region": r, "key": key, "rows": []})
        elif bands and shown_in_band(r, bands[-1]["key"]):
            bands[-1]["rows"].append(r)
    return bands


class Svg:
    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)

    def text(self, x, y, content, size=14, anchor="start", family=FONT, weight="normal",
             fill="#000", cls=None):
        attrs = ' class="%s"' % cls if cls else ""
        self.add('<text x="%d" y="%d" font-family=%s font-size="%d" text-anchor="%s" '
                 'font-weight="%s" fill="%s"%s>%s</text>'
                 % (x, y, quoteattr(family), size, anchor, weight, fill, attrs, escape(content)))


def box(svg, kind, region, x, y, height, fill, label, hatched=False, depth=0, width=BOX_W, drawn=None):
    """One box with its data attributes and its visible offset or RVA; kept
    in `drawn` for the pointers that join the boxes."""
    if kind == "file":
        where, size = region.offset, region.file_size
        attrs = 'data-offset="%s"' % hx(where)
    else:
        where, size = region.rva, region.memory_size
        attrs = 'data-rva="%s"' % hx(where)
    indent = 14 * depth
    right = x + width
    if drawn is not None:
        drawn.append((kind, region, where, size, x + indent, y, height))
    svg.add('<g class="box %s" data-name=%s data-label=%s %s data-size="%s">'
            % (kind, quoteattr(region.name), quoteattr(region.label), attrs, hx(size, 1)))
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="#445" stroke-width="1"/>'
            % (x + indent, y, width - indent, height, "url(#hatch)" if hatched else fill))
    svg.text(x + indent + 8, y + 17, label, size=14)
    svg.text(right - 8, y + 17, "大小 " + hx(size, 1), size=12, anchor="end", family=MONO,
             fill="#333", cls="size")
    # Offsets in one column left of the file, RVAs in one right of memory;
    # a part's own in bold, its tables' in grey.
    weight, colour = ("bold", "#000") if depth == 0 and width == BOX_W else ("normal", "#555")
    if kind == "file":
        svg.text(FILE_X - 8, y + 17, hx(where), size=13, anchor="end", family=MONO, weight=weight,
                 fill=colour, cls="where")
    else:
        svg.text(MEMORY_X + BOX_W + 8, y + 17, hx(where), size=13, family=MONO, weight=weight,
                 fill=colour, cls="where")
    svg.add("</g>")


POINTER_COLOUR = "#b03a2e"
POINTER_LANES = 12


def smallest_box(drawn, column, where):
    """The smallest box drawn in a column that holds an offset or RVA."""
    holding = [b for b in drawn if b[0] == column and b[2] <= where < b[2] + max(b[3], 1)]
    return min(holding, key=lambda b: b[3], default=None)


def target_box(drawn, column, where):
    """Where a pointer leads: the largest table that starts there (the NT
    headers rather than their signature), else the smallest that holds it."""
    starting = [b for b in drawn if b[0] == column and b[2] == where and b[1].depth > 0]
    return max(starting, key=lambda b: b[3], default=None) or smallest_box(drawn, column, where)


def draw_pointers(svg, pe, drawn):
    """Each pointer as a line from the box that holds its field to the box
    it leads to, left of the file's or memory's column, with its field,
    value and target as data attributes."""
    lane = 0
    for p in pe_layout.pointers(pe):
        where = p.field if p.column == "file" else pe_layout.offset_to_rva(pe, p.field)
        source = smallest_box(drawn, p.column, where)
        if p.how == "relocations":
            target = smallest_box([b for b in drawn if b[1].depth == 0], p.column, p.target)
        else:
            target = target_box(drawn, p.column, p.target)
        if source is None or target is None:
            continue
        left = FILE_X if p.column == "file" else MEMORY_X
        x = left - 14 - 7 * (lane % POINTER_LANES) if p.column == "memory" else FILE_X - 72
        lane += 1
        ys, yt = source[5] + source[6] // 2, target[5] + min(target[6] // 2, 12)
        svg.add('<g class="pointer" data-column="%s" data-field="%s" data-field-size="%d" data-how="%s" '
                'data-target="%s" data-fixes="%s" data-from=%s data-from-where="%s" data-to=%s data-to-where="%s">'
                % (p.column, hx(p.field), p.size, p.how, hx(p.target), " ".join(hx(f) for f in p.fixes),
                   quoteattr(source[1].name), hx(source[2]), quoteattr(target[1].name), hx(target[2])))
        svg.add('<path d="M%d,%d H%d V%d H%d" fill="none" stroke="%s" stroke-width="1.2" stroke-opacity="0.8" '
                'marker-end="url(#arrow)"/>' % (source[4], ys, x, yt, target[4], POINTER_COLOUR))
        if p.fixes:
            svg.add("<title>%s</title>" % escape("修正的位址（RVA）：" + " ".join(hx(f) for f in p.fixes)))
        svg.add("</g>")


def row_label(region):
    if region.name in ("padding", "DOS stub") or region.name.startswith('"') or region.name == region.label:
        return region.label if not region.name.startswith('"') else "%s %s" % (region.label, region.name)
    return "%s %s" % (region.name, region.label)


def band_height(band):
    return ROW * (len(band["rows"]) + 2) + 8


def draw(path):
    pe = pe_layout.load(path)
    oh = pe.OPTIONAL_HEADER
    name = os.path.basename(path)
    bands = bands_of(pe)
    svg = Svg()

    memory_y, file_y = TOP, TOP
    placed = []
    for band in bands:
        r = band["region"]
        h = band_height(band)
        in_file, in_memory = r.offset is not None, r.rva is not None
        placed.append((band, file_y if in_file else None, memory_y if in_memory else None, h))
        if in_memory:
            memory_y += h + BAND_GAP
        if in_file:
            file_y += h + BAND_GAP
    height = max(memory_y, file_y) + 174

    svg.add('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
            'data-file=%s>' % (WIDTH, height, WIDTH, height, quoteattr(name)))
    svg.add('<defs><pattern id="hatch" width="8" height="8" patternUnits="userSpaceOnUse" '
            'patternTransform="rotate(45)"><rect width="8" height="8" fill="#f7f7f7"/>'
            '<line x1="0" y1="0" x2="0" y2="8" stroke="#d4d4d4" stroke-width="2"/></pattern></defs>')
    svg.add('<defs><marker id="arrow" viewBox="0 0 8 8" refX="8" refY="4" markerWidth="7" markerHeight="7" '
            'orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="%s"/></marker></defs>' % POINTER_COLOUR)
    svg.add('<rect width="100%" height="100%" fill="#ffffff"/>')
    svg.text(WIDTH // 2, 36, "%s 的配置：檔案（左）與載入後的記憶體（右）" % name, size=24,
             anchor="middle", weight="bold")
    svg.text(WIDTH // 2, 62, "ImageBase %s　SizeOfHeaders %s　FileAlignment %s　SectionAlignment %s"
             % (hx(oh.ImageBase, 8), hx(oh.SizeOfHeaders, 1), hx(oh.FileAlignment, 1),
                hx(oh.SectionAlignment, 1)), size=14, anchor="middle", family=MONO)
    svg.text(FILE_X + BOX_W // 2, TOP - 14, "檔案（左邊是檔案偏移）", size=18, anchor="middle", weight="bold")
    svg.text(MEMORY_X + BOX_W // 2, TOP - 14, "記憶體（右邊是 RVA）", size=18, anchor="middle", weight="bold")

    # The bands joining each part of the file to its place in memory, first,
    # so that the boxes are drawn over them.
    for band, fy, my, h in placed:
        if fy is None or my is None:
            continue
        colour = COLOURS.get(band["key"], OTHER_COLOUR)
        svg.add('<polygon points="%d,%d %d,%d %d,%d %d,%d" fill="%s" fill-opacity="0.55" stroke="#889" '
                'stroke-dasharray="4 3"/>' % (FILE_X + BOX_W, fy, MEMORY_X, my, MEMORY_X, my + h,
                                               FILE_X + BOX_W, fy + h, colour))

    drawn = []
    for band, fy, my, h in placed:
        r = band["region"]
        colour = COLOURS.get(band["key"], OTHER_COLOUR)
        not_in_file = r.offset is None
        if r.name == "gap":
            title = "SizeOfHeaders 到第一個區段：不在檔案裡"
        elif band["key"] == "headers":
            title = "標頭（SizeOfHeaders）"
        elif not_in_file:
            title = "%s：只在記憶體裡（不在檔案裡）" % r.label
        elif my is None:
            title = "%s：只在檔案裡（不載入）" % r.label
        else:
            title = r.label
        if fy is not None:
            box(svg, "file", r, FILE_X, fy, h, colour, title, drawn=drawn)
        if my is not None:
            box(svg, "memory", r, MEMORY_X, my, h, colour, title, hatched=not_in_file, drawn=drawn)
        for i, row in enumerate(band["rows"]):
            depth = max(row.depth - 1, 0)
            y_off = ROW * (i + 1) + 4
            label = row_label(row)
            if fy is not None and row.offset is not None:
                box(svg, "file", row, FILE_X + 10, fy + y_off, ROW - 2, "#ffffff", label, depth=depth,
                    width=BOX_W - 20, drawn=drawn)
            if my is not None and row.rva is not None:
                box(svg, "memory", row, MEMORY_X + 10, my + y_off, ROW - 2, "#ffffff", label, depth=depth,
                    width=BOX_W - 20, drawn=drawn)
        # What the loader adds or leaves: the zeros after VirtualSize, the
        # file's bytes after it that are not loaded.
        foot = ROW * (len(band["rows"]) + 1) + 21
        if band["key"] not in ("headers", "gap") and r.memory_size is not None and my is not None:
            end = r.rva + r.memory_size
            svg.text(MEMORY_X + 18, my + foot, "VirtualSize %s：到 %s；其後補 0 到下一頁"
                     % (hx(r.memory_size, 1), hx(end)), size=13, fill="#444")
            if fy is not None:
                svg.text(FILE_X + 18, fy + foot, "SizeOfRawData %s：到 %s，超過 VirtualSize 的是補齊的 0"
                         % (hx(r.file_size, 1), hx(r.offset + r.file_size)), size=13, fill="#444")

    draw_pointers(svg, pe, drawn)

    last_file = max((fy + h for band, fy, my, h in placed if fy is not None), default=TOP)
    svg.text(FILE_X - 8, last_file + 4, hx(len(pe.__data__)), size=13, anchor="end", family=MONO)
    svg.text(FILE_X, last_file + 22, "檔案結尾（檔案大小 %s）" % hx(len(pe.__data__), 1), size=14)
    svg.text(MEMORY_X + BOX_W + 8, memory_y - BAND_GAP + 4, hx(oh.SizeOfImage), size=13, family=MONO)
    svg.text(MEMORY_X, memory_y + 8, "映像結尾（SizeOfImage %s）" % hx(oh.SizeOfImage, 1), size=14)

    legend_y = height - 94
    svg.text(40, legend_y, "方框不依比例：每個方框寫出它的檔案偏移或 RVA 與大小（十六進位，位元組）。"
             "斜線底的方框只在記憶體裡。", size=14)
    svg.text(40, legend_y + 24, "RVA 小於 SizeOfHeaders：檔案偏移 = RVA；區段裡：檔案偏移 = RVA - VirtualAddress"
             " + PointerToRawData。", size=14)
    svg.text(40, legend_y + 48, "紅線是指標：從存放欄位的方框，指到欄位的值所指的方框（e_lfanew 在檔案這邊，其餘是 RVA 或 VA，"
             "在記憶體這邊）。", size=14)
    svg.text(40, legend_y + 72, "Not to scale; each box gives its file offset (left) or RVA (right) and size."
             " Hatched: in memory only. Red: pointers, from the field to its target.", size=13,
             family="DejaVu Sans")
    svg.add("</svg>")
    return "\n".join(svg.parts) + "\n"


def main():
    path, output = sys.argv[1:3]
    pe_layout.write_text(output, draw(path))


if __name__ == "__main__":
    main()
