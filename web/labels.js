// The frequency labels under a box: its marker frequencies, each a
// `.marker` (`data-hz`) at the x the box's published plot mapping gives it.

import { plotMapping } from './analyser.js';

// A marker's frequency as its label says it; a negative one (the left
// half of the full spectrum) with a minus sign.
export function hzText(f) {
    const short = (v) => String(Number(v.toPrecision(3)));
    const size = Math.abs(f), sign = f < 0 ? '\u2212' : '';
    return size >= 1000 ? `${sign}${short(size / 1000)} kHz` : `${sign}${short(size)} Hz`;
}

export function sameMapping(a, b) {
    if (!a || !b) return a === b;
    for (const key of Object.keys(a)) if (a[key] !== b[key]) return false;
    return Object.keys(a).length === Object.keys(b).length;
}

// Where the labels of `markers` stand under a plot drawn with mapping `m`,
// in the box's pixels from its left edge, left to right. The phase display
// shares the frequency axis. In full-spectrum mode the box draws each
// marker on both halves, and the left one is labelled as the negative
// frequency it stands for, so that the axis reads from -half the rate to
// +half the rate as the plot does, and a label says which half it is on.
function markerPlaces(m, markers) {
    const axis = m ? plotMapping({ ...m, phasespect: 0 }) : null;
    if (!axis) return [];
    const placed = [];
    for (const f of markers) {
        if (!(f >= axis.low && f <= axis.high)) continue;
        const x = axis.x(f);
        if (!m.fullspect) {
            placed.push({ hz: f, x });
            continue;
        }
        // The box draws the pair a whole number of pixels either side of
        // 0 Hz at freqoffset, the distance truncated; a line at x fills the
        // pixel from x to x + 1.
        const d = Math.trunc(x - m.freqoffset);
        placed.push({ hz: f, x: m.freqoffset + d + 0.5 });
        if (f > 0) placed.push({ hz: -f, x: m.freqoffset - d + 0.5 });
    }
    return placed.filter((p) => p.x >= 0 && p.x <= m.width).sort((a, b) => a.x - b.x);
}

// The labels of a box's view at `zoom`, made again only when what they
// show changed. A label that would run into the one before it is left out.
export function labelMarkers(view, zoom) {
    const m = view.mapping;
    const markers = m ? (m.freqlog ? view.markers.log : view.markers.lin) : [];
    const key = `${zoom} ${markers.join(' ')} ${m ? Object.values(m).join(' ') : ''}`;
    if (key === view.axisKey) return;
    view.axisKey = key;
    const labels = markerPlaces(m, markers).map((p) => {
        const label = document.createElement('span');
        label.className = 'marker';
        label.dataset.hz = String(p.hz);
        label.textContent = hzText(p.hz);
        label.style.left = `${p.x * zoom}px`;
        return label;
    });
    view.axis.replaceChildren(...labels);
    view.axis.hidden = labels.length === 0;
    // Each label stands centred on its x.
    let end = -Infinity;
    for (const label of labels) {
        const width = label.offsetWidth, left = label.offsetLeft - width / 2;
        if (left < end + 4) label.classList.add('crowded');
        else end = left + width;
    }
}
