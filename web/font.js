// The face the boxes' text is drawn in, as the server hands it over (the
// file fontconfig picks for the host), and the two measures the host's
// text layout takes from it: the ascent and descent of its lines, per unit
// of size, as the font's tables give them. The browser reports these only
// rounded to whole pixels, which would move every label.

function table(view, tag) {
    const count = view.getUint16(4);
    for (let i = 0; i < count; ++i) {
        const at = 12 + 16 * i;
        const name = String.fromCharCode(...[0, 1, 2, 3].map((k) => view.getUint8(at + k)));
        if (name === tag) return view.getUint32(at + 8);
    }
    return null;
}

// The line measures of a TrueType or OpenType file: those of its `hhea`
// table, else the typographic ones of `OS/2`, else its Windows ones (the
// order FreeType takes them in). Null when the file is not one.
export function lineMeasures(buffer) {
    try {
        const view = new DataView(buffer);
        const head = table(view, 'head'), hhea = table(view, 'hhea'), os2 = table(view, 'OS/2');
        if (head === null || hhea === null) return null;
        const units = view.getUint16(head + 18);
        if (!units) return null;
        let ascent = view.getInt16(hhea + 4), descent = -view.getInt16(hhea + 6);
        if (!ascent && !descent && os2 !== null) {
            ascent = view.getInt16(os2 + 68);
            descent = -view.getInt16(os2 + 70);
            if (!ascent && !descent) {
                ascent = view.getUint16(os2 + 74);
                descent = view.getUint16(os2 + 76);
            }
        }
        return { ascent: ascent / units, descent: descent / units };
    } catch {
        return null;  // a table that runs past the end
    }
}

// Loads the face under `family`; resolves with its line measures, or with
// none when the file cannot be had (the browser's face is drawn instead,
// with its own rounded measures).
export async function loadFace(family, url) {
    try {
        const response = await fetch(url);
        if (!response.ok) return null;
        const buffer = await response.arrayBuffer();
        const face = new FontFace(family, buffer);
        await face.load();
        document.fonts.add(face);
        return lineMeasures(buffer);
    } catch {
        return null;
    }
}
