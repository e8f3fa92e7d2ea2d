// The analyser's layer over the current box: a canvas of the page's own,
// at the box's size and zoom, that a worker (analyser-worker.js) draws the
// spectra into, so that the box's own picture stays what the box painted
// and a drag's paints never wait behind the drawing. The page's thread
// only reads the analyser nodes and hands their spectra over.
//
// After each reading the panel carries `data-peak-hz`, `data-peak-db` (the
// output's strongest bin, unsmoothed) and `data-peak-x` (where the layer
// draws that frequency over the box).

import { plotMapping, spectrumPeak } from './analyser.js';

const OUTPUT_STYLE = { fill: 'rgba(40, 110, 200, 0.2)', stroke: 'rgba(40, 110, 200, 0.8)' };
const INPUT_STYLE = { stroke: 'rgba(200, 120, 30, 0.8)' };

// A copy of a spectrum to hand to the worker.
function handed(db) {
    const copy = new Float32Array(db.length);
    copy.set(db);
    return copy;
}

// The layer's canvas in the box's frame, made on first use.
function canvasIn(frameElement) {
    let canvas = frameElement.querySelector('canvas.analyser');
    if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.className = 'analyser';
        canvas.setAttribute('aria-hidden', 'true');
        frameElement.append(canvas);
    }
    return canvas;
}

export function createOverlay(panel, { boxFrame, boxOf, currentBox, boxZoom, mappingOf }) {
    let worker = null;             // made at the first reading
    const drawer = new WeakSet();  // the canvases handed to the worker
    let canvas = null, size = null, mappingFrom, mapping = null;

    function painter() {
        worker ??= new Worker(new URL('./analyser-worker.js', import.meta.url), { type: 'module' });
        return worker;
    }

    // The layer over box k, handed to the worker when it is new.
    function layerFor(k) {
        const frameElement = boxFrame(k);
        if (!frameElement) return null;
        const c = canvasIn(frameElement);
        if (!drawer.has(c)) {
            const offscreen = c.transferControlToOffscreen();
            drawer.add(c);
            painter().postMessage({ type: 'canvas', canvas: offscreen }, [offscreen]);
            mappingFrom = undefined;
        }
        return c;
    }

    // At the box's zoom, as sharp as the box's own canvas (the worker sizes
    // the drawing); styled only when the size or the zoom changes: writing
    // a style each reading would have the page lay itself out again.
    function fit(box, scale, density) {
        const now = `${box.width} ${box.height} ${scale}`;
        if (size === now) return;
        size = now;
        canvas.style.width = `${Math.round(box.width * scale) / density}px`;
        canvas.style.height = `${Math.round(box.height * scale) / density}px`;
    }

    // The mapping is taken again only when the box paints.
    function follow(published) {
        if (mappingFrom === published) return;
        mappingFrom = published;
        mapping = plotMapping(published);
        painter().postMessage({ type: 'mapping', mapping: published ?? null });
    }

    return {
        // One reading of the playing sound's analysers: the peak for the
        // panel's data, and the spectra handed to the worker to draw.
        read(audio, { showInput, reference }) {
            const box = boxOf(currentBox());
            const out = audio.output.read();
            const peak = spectrumPeak(out, audio.ctx.sampleRate);
            panel.dataset.peakHz = peak.hz.toFixed(3);
            panel.dataset.peakDb = peak.db.toFixed(3);
            const layer = box ? layerFor(box.box) : null;
            if (!layer) return;
            if (canvas && canvas !== layer) canvas.remove();
            canvas = layer;
            const density = window.devicePixelRatio || 1, scale = boxZoom() * density;
            fit(box, scale, density);
            follow(mappingOf(currentBox()));
            panel.dataset.peakX = mapping ? mapping.x(peak.hz).toFixed(3) : '';
            const spectra = [{ db: handed(out), ...OUTPUT_STYLE }];
            if (showInput) spectra.push({ db: handed(audio.input.read()), ...INPUT_STYLE });
            painter().postMessage({
                type: 'frame', spectra, width: box.width, height: box.height, scale,
                rate: audio.ctx.sampleRate, reference,
            }, spectra.map((sp) => sp.db.buffer));
        },
        // The layer leaves the box, and the worker stops drawing.
        drop() {
            if (!canvas) return;
            canvas.remove();
            canvas = null;
            size = null;
            worker?.postMessage({ type: 'canvas', canvas: null });
        },
    };
}
