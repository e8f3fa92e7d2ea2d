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

// Each label stands centred on its x: its left and right edges.
function edges(label) {
    const width = label.offsetWidth, left = label.offsetLeft - width / 2;
    return { left, right: left + width };
}

const GAP = 4;  // screen pixels kept between two labels shown

// Left to right, a label that would run into the one before it is left out.
function leaveOutCrowded(labels) {
    let end = -Infinity;
    for (const label of labels) {
        const { left, right } = edges(label);
        if (left < end + GAP) label.classList.add('crowded');
        else end = right;
    }
}

// The full spectrum's labels are left out in pairs, from 0 Hz outwards, so
// that the two halves read alike: a marker's pair stands when neither of
// its labels runs into those nearer the middle. `middle` is 0 Hz's x.
function leaveOutCrowdedPairs(labels, middle) {
    const pairs = new Map();  // |hz| -> { left, right }
    for (const label of labels) {
        const hz = Number(label.dataset.hz), pair = pairs.get(Math.abs(hz)) ?? {};
        pair[hz < 0 ? 'left' : 'right'] = label;
        pairs.set(Math.abs(hz), pair);
    }
    let leftEnd = middle + GAP / 2, rightEnd = middle - GAP / 2;
    for (const [hz, { left, right }] of [...pairs].sort((a, b) => a[0] - b[0])) {
        const l = left && edges(left), r = right && edges(right);
        // A marker at 0 Hz has one label, in the middle, and comes first.
        if (hz === 0) {
            [leftEnd, rightEnd] = [r.left, r.right];
            continue;
        }
        if ((!l || l.right <= leftEnd - GAP) && (!r || r.left >= rightEnd + GAP)) {
            if (l) leftEnd = l.left;
            if (r) rightEnd = r.right;
        } else {
            left?.classList.add('crowded');
            right?.classList.add('crowded');
        }
    }
}

// The labels of a box's view at `zoom`, made again only when what they
// show changed, leaving out those that would run into others. True when
// the strip of labels came or went, which changes the box's footprint.
export function labelMarkers(view, zoom) {
    const m = view.mapping;
    const markers = m ? (m.freqlog ? view.markers.log : view.markers.lin) : [];
    const key = `${zoom} ${markers.join(' ')} ${m ? Object.values(m).join(' ') : ''}`;
    if (key === view.axisKey) return false;
    view.axisKey = key;
    const labels = markerPlaces(m, markers).map((p) => {
        const label = document.createElement('span');
        label.className = 'marker';
        label.dataset.hz = String(p.hz);
        label.textContent = hzText(p.hz);
        label.style.left = `${p.x * zoom}px`;
        return label;
    });
    const wasHidden = view.axis.hidden;
    view.axis.replaceChildren(...labels);
    view.axis.hidden = labels.length === 0;
    if (m?.fullspect) leaveOutCrowdedPairs(labels, (m.freqoffset + 0.5) * zoom);
    else leaveOutCrowded(labels);
    return view.axis.hidden !== wasHidden;
}
