// Sound in the page: a source played through the cascade that the current
// box sends out of its outlet 0, in an audio worklet (sound-worklet.js),
// with a bypass switch, a level meter and the analyser over the box.
//
// Play starts audio at the page's rate (an `audio` request), so that
// every box designs for the rate the page plays at and sends its list,
// which the worklet takes; Stop stops it. Every later list the box sends
// out of outlet 0 (a `list` message) reaches the worklet as it comes; the
// worklet fades to it (docs/sound.md). Which box is current, and its last
// `box` message, the page's main module knows: this module asks it.
//
// A band is heard alone while a hold lasts (a middle-button or control
// press on its handle, a band table row's Listen held): the box designs its
// bandpass and answers this page alone (an `audition` request), the worklet
// fades to that list and, when the hold ends, back to the cascade. The
// box's outlets, and so every other page, go on with the cascade.
//
// For scripts and tests the panel's element carries, while sound plays,
// `data-playing`, while a band is heard alone `data-audition` (its section), and after each analyser reading `data-peak-hz`,
// `data-peak-db` (the output's strongest bin, unsmoothed) and `data-peak-x`
// (where the analyser draws that frequency over the box).

import { createAnalyser, DEFAULT_REFERENCE, plotMapping, spectrumPeak } from './analyser.js';
import { makeSource, stopSource } from './sources.js';

const CHANNELS = 2;
const SILENT_DB = -60;  // the volume's bottom, which is silence
const START_DB = -12;   // the volume every load starts at, whatever the browser restores
// Above this peak gain of the current box's cascade the panel warns.
export const LOUD_DB = 12;
// The analyser is read and drawn 30 times a second, not at every frame:
// half the work, and its node's smoothing is set for that rate.
export const READ_MS = 1000 / 30;
const METER_SHOW_MS = 125;

// The volume control's dB as a gain.
function gainOf(db) {
    return db <= SILENT_DB ? 0 : 10 ** (db / 20);
}

export function createSound(panel, { request, boxFrame, currentBox, boxOf, boxZoom = () => 1 }) {
    const form = panel.querySelector('form');
    const status = panel.querySelector('.status');
    const meter = panel.querySelector('.meter');
    const loud = panel.querySelector('.loud');
    const lists = new Map();   // box number -> its last coefficient list
    const mappings = new Map(); // box number -> the plot mapping of its last paint
    let audio = null;          // { ctx, filter, input, output, gain, source, overlay }
    let fileBuffer = null;
    let reading = 0;           // the analyser's interval
    let worker = null;         // analyser-worker.js, which draws the analyser
    const drawer = new WeakSet(); // the canvases handed to the worker
    let held = null;           // { box, band } while a hold lasts; band null until the box answers

    // The analyser's canvas leaves the box, and the worker stops drawing.
    function dropOverlay() {
        if (!audio?.overlay) return;
        audio.overlay.remove();
        audio.overlay = null;
        audio.overlaySize = null;
        worker?.postMessage({ type: 'canvas', canvas: null });
    }

    const say = (text) => { status.textContent = text; };

    // The warning while the current box's cascade could be loud: its peak
    // gain is what the box published with its last paint (the curve it
    // drew), not worked out here. Shown whether or not sound plays, as
    // it would be once Play is pressed.
    function warn(mapping) {
        const peak = mapping?.peakgain;
        const db = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
        const show = db > LOUD_DB;
        loud.hidden = !show;
        loud.textContent = show ? `loud: the cascade's peak gain is +${db.toFixed(1)} dB, above +${LOUD_DB} dB` : '';
    }

    function listOf(k) {
        return lists.get(k) ?? [];
    }

    // What the worklet plays: the band a hold auditions, else the current
    // box's cascade.
    const playing = () => held?.band?.list ?? listOf(currentBox());

    function sendList(k) {
        if (audio && k === currentBox()) audio.filter.port.postMessage({ type: 'list', list: playing() });
    }

    // The band of box k that `where` names ({x}: the column of its handle,
    // {section}) heard alone until endAudition; a hold begun while another
    // lasts takes its place.
    function audition(k, where) {
        const hold = { box: k, band: null };
        held = hold;
        request({ type: 'audition', box: k, ...where }).then((reply) => {
            if (held !== hold || !reply?.band || !Array.isArray(reply.band.list)) return;
            hold.band = reply.band;
            panel.dataset.audition = String(reply.band.section);
            audio?.filter.port.postMessage({ type: 'list', list: hold.band.list });
        });
    }

    function endAudition() {
        if (!held) return;
        const band = held.band;
        held = null;
        delete panel.dataset.audition;
        if (band) sendList(currentBox());
    }

    async function play() {
        if (audio) return;
        const ctx = new AudioContext({ latencyHint: 'interactive' });
        try {
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
        } catch (e) {
            ctx.close();
            say(`the sound worklet did not load: ${e.message}`);
            return;
        }
        if (ctx.state !== 'running') await ctx.resume().catch(() => {});
        if (ctx.state !== 'running') {
            ctx.close();
            say('the browser holds sound back until you press Play: press it again');
            return;
        }
        // Output 0 is the sound, at the volume and limited; output 1 the
        // filter's own, which the analyser draws.
        const filter = new AudioWorkletNode(ctx, 'tavlin-cascade', {
            numberOfInputs: 1, numberOfOutputs: 2, outputChannelCount: [CHANNELS, CHANNELS],
            channelCount: CHANNELS, channelCountMode: 'explicit', channelInterpretation: 'speakers',
            processorOptions: { list: playing(), vector: 64 },
            parameterData: { volume: gainOf(Number(form.volume.value)) },
        });
        // A reading still on its way when Stop was pressed is not shown.
        filter.port.onmessage = (e) => audio?.filter === filter && hear(e.data);
        const input = createAnalyser(ctx), output = createAnalyser(ctx);
        filter.connect(ctx.destination, 0);
        filter.connect(output.node, 1);
        audio = { ctx, filter, input, output, source: null, overlay: null };
        filter.port.postMessage({ type: 'bypass', on: form.bypass.checked });
        try {
            startSource();
        } catch (e) {
            say(e.message);
        }
        panel.dataset.playing = '1';
        form.play.textContent = 'Stop';
        say(`playing at ${ctx.sampleRate} Hz`);
        // The boxes design for the rate the page plays at.
        request({ type: 'audio', on: true, rate: ctx.sampleRate });
        reading = setInterval(readFrame, READ_MS);
    }

    function stop() {
        if (!audio) return;
        clearInterval(reading);
        stopSource(audio.source);
        audio.ctx.close();
        dropOverlay();
        audio = null;
        delete panel.dataset.playing;
        form.play.textContent = 'Play';
        meter.value = 0;
        meter.title = '';
        Object.assign(shown, { at: -Infinity, peak: 0, limited: 1 });
        say('stopped');
        request({ type: 'audio', on: false });
    }

    function startSource() {
        if (!audio) return;
        stopSource(audio.source);
        audio.source = null;
        const source = makeSource(audio.ctx, {
            kind: form.source.value, tone: Number(form.tone.value), file: fileBuffer,
        });
        source.connect(audio.filter);
        source.connect(audio.input.node);
        audio.source = source;
    }

    // The worklet's readings come every 43 ms; the meter shows one every
    // METER_SHOW_MS, with the peak and the deepest limiting since the last
    // it showed: each showing costs the page a frame, which a drag's paint
    // would otherwise wait behind.
    const shown = { at: -Infinity, peak: 0, limited: 1 };
    function showMeter(m) {
        shown.peak = Math.max(shown.peak, ...m.peak);
        shown.limited = Math.min(shown.limited, m.limited);
        const now = performance.now();
        if (now - shown.at < METER_SHOW_MS) return;
        const rms = Math.max(...m.rms), { peak, limited } = shown;
        const db = rms > 0 ? 20 * Math.log10(rms) : -Infinity;
        meter.value = Math.max(0, 60 + db);
        meter.title = `rms ${db.toFixed(1)} dBFS, peak ${(peak > 0 ? 20 * Math.log10(peak) : -Infinity).toFixed(1)} dBFS`
            + (limited < 1 ? `, limited by ${(-20 * Math.log10(limited)).toFixed(1)} dB` : '');
        Object.assign(shown, { at: now, peak: 0, limited: 1 });
    }

    function hear(m) {
        if (m.type === 'meter') {
            showMeter(m);
        } else if (m.type === 'report' || m.type === 'refused') {
            say(m.text);
        }
    }

    // The analyser's layer over the current box, at the box's size, drawn
    // by the worker, to which it is handed when it is made.
    function overlayFor(k) {
        const frameElement = boxFrame(k);
        if (!frameElement) return null;
        let canvas = frameElement.querySelector('canvas.analyser');
        if (!canvas) {
            canvas = document.createElement('canvas');
            canvas.className = 'analyser';
            canvas.setAttribute('aria-hidden', 'true');
            frameElement.append(canvas);
        }
        if (!drawer.has(canvas)) {
            const offscreen = canvas.transferControlToOffscreen();
            drawer.add(canvas);
            painter().postMessage({ type: 'canvas', canvas: offscreen }, [offscreen]);
            audio.mappingFrom = undefined;
        }
        return canvas;
    }

    function painter() {
        worker ??= new Worker(new URL('./analyser-worker.js', import.meta.url), { type: 'module' });
        return worker;
    }

    // A copy of a spectrum to hand to the worker.
    function handed(db) {
        const copy = new Float32Array(db.length);
        copy.set(db);
        return copy;
    }

    // One reading of the analyser, every READ_MS: the peak for the panel's
    // data, and the spectra handed to the worker to draw.
    function readFrame() {
        if (!audio) return;
        const box = boxOf(currentBox());
        const out = audio.output.read();
        const peak = spectrumPeak(out, audio.ctx.sampleRate);
        panel.dataset.peakHz = peak.hz.toFixed(3);
        panel.dataset.peakDb = peak.db.toFixed(3);
        const canvas = box ? overlayFor(box.box) : null;
        if (!canvas) return;
        if (audio.overlay && audio.overlay !== canvas) audio.overlay.remove();
        audio.overlay = canvas;
        // At the box's zoom, as sharp as the box's own canvas (the worker
        // sizes the drawing); styled only when the size or the zoom
        // changes: writing a style each reading would have the page lay
        // itself out again.
        const density = window.devicePixelRatio || 1, scale = boxZoom() * density;
        const size = `${box.width} ${box.height} ${scale}`;
        if (audio.overlaySize !== size) {
            audio.overlaySize = size;
            canvas.style.width = `${Math.round(box.width * scale) / density}px`;
            canvas.style.height = `${Math.round(box.height * scale) / density}px`;
        }
        // The mapping is taken again only when the box paints.
        const published = mappings.get(currentBox());
        if (audio.mappingFrom !== published) {
            audio.mappingFrom = published;
            audio.mapping = plotMapping(published);
            painter().postMessage({ type: 'mapping', mapping: published ?? null });
        }
        panel.dataset.peakX = audio.mapping ? audio.mapping.x(peak.hz).toFixed(3) : '';
        const spectra = [{ db: handed(out), fill: 'rgba(40, 110, 200, 0.2)', stroke: 'rgba(40, 110, 200, 0.8)' }];
        if (form.showinput.checked) spectra.push({ db: handed(audio.input.read()), stroke: 'rgba(200, 120, 30, 0.8)' });
        painter().postMessage({
            type: 'frame', spectra, width: box.width, height: box.height, scale,
            rate: audio.ctx.sampleRate, reference: Number(form.reference.value),
        }, spectra.map((sp) => sp.db.buffer));
    }

    async function loadFile(file) {
        if (!audio) {
            say('press Play first, then choose the file');
            return;
        }
        try {
            fileBuffer = await audio.ctx.decodeAudioData(await file.arrayBuffer());
            form.source.value = 'file';
            startSource();
            say(`playing ${file.name}`);
        } catch (e) {
            say(`cannot play ${file.name}: ${e.message ?? e}`);
        }
    }

    async function loadServed(name) {
        if (!name) return;
        if (!audio) {
            say('press Play first, then choose the file');
            return;
        }
        try {
            const answer = await fetch(`/files/${encodeURIComponent(name)}`);
            if (!answer.ok) throw new Error(`${answer.status} ${answer.statusText}`);
            fileBuffer = await audio.ctx.decodeAudioData(await answer.arrayBuffer());
            form.source.value = 'file';
            startSource();
            say(`playing ${name}`);
        } catch (e) {
            say(`cannot play ${name}: ${e.message ?? e}`);
        }
    }

    form.reference.value = String(DEFAULT_REFERENCE);
    form.play.addEventListener('click', () => (audio ? stop() : play()));
    form.bypass.addEventListener('change', () => audio?.filter.port.postMessage({ type: 'bypass', on: form.bypass.checked }));
    form.source.addEventListener('change', () => {
        try {
            startSource();
        } catch (e) {
            say(e.message);
        }
    });
    form.tone.addEventListener('change', () => form.source.value === 'tone' && startSource());
    const showVolume = () => {
        const db = Number(form.volume.value);
        form.volumedb.value = db <= SILENT_DB ? 'off' : `${db} dB`;
        return db;
    };
    form.volume.value = String(START_DB);
    showVolume();
    form.volume.addEventListener('input', () => {
        const db = showVolume();
        if (audio) audio.filter.parameters.get('volume').setTargetAtTime(gainOf(db), audio.ctx.currentTime, 0.01);
    });
    form.file.addEventListener('change', () => form.file.files[0] && loadFile(form.file.files[0]));
    form.served.addEventListener('change', () => loadServed(form.served.value.trim()));
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
        const file = e.dataTransfer?.files?.[0];
        if (!file) return;
        e.preventDefault();
        loadFile(file);
    });

    return {
        // A `list` message: a box sent a list out of an outlet.
        list(m) {
            if (m.outlet !== 0 || !Array.isArray(m.values)) return;
            lists.set(m.box, m.values);
            sendList(m.box);
        },
        paint(message) {
            mappings.set(message.box, message.mapping);
            if (message.box === currentBox()) warn(message.mapping);
        },
        freed(k) {
            mappings.delete(k);
            lists.delete(k);
            if (held?.box === k) endAudition();
        },
        audition,
        endAudition,
        // The page's current box has become `k`.
        follow(k) {
            warn(mappings.get(k));
            dropOverlay();
            sendList(k);
        },
    };
}
