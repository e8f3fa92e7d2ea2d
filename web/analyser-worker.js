// The analyser's drawing, off the page's thread: a worker that owns the
// analyser's canvas over the current box (handed over as an
// OffscreenCanvas) and draws each spectrum the sound panel reads on it, so
// that a drag's pointer events and the box's paints never wait behind it.
//
// Messages from the sound panel (sound.js):
//   { type: 'canvas', canvas }   the canvas to draw on from now (transferred), or null for none
//   { type: 'mapping', mapping } the box's published plot mapping (the paint message's `mapping`)
//   { type: 'frame', spectra, width, height, scale, rate, reference }
//                                spectra as drawSpectra takes them, each `db` a transferred Float32Array
import { drawSpectra, plotMapping } from './analyser.js';

let canvas = null, ctx = null, mapping = null;

self.onmessage = ({ data: m }) => {
    if (m.type === 'canvas') {
        canvas = m.canvas;
        ctx = canvas ? canvas.getContext('2d') : null;
    } else if (m.type === 'mapping') {
        mapping = plotMapping(m.mapping);
    } else if (m.type === 'frame' && ctx) {
        const w = Math.round(m.width * m.scale), h = Math.round(m.height * m.scale);
        if (canvas.width !== w || canvas.height !== h) {
            canvas.width = w;
            canvas.height = h;
        }
        drawSpectra(ctx, m.spectra, mapping, m);
    }
};
