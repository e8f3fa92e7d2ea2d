// Sound in the page: a source played through the cascade that the current
// box sends out of its outlet 0, in an audio worklet (sound-worklet.js),
// with a bypass switch, a level meter and the analyser over the box
// (sound-panel.js, sound-overlay.js).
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
// For scripts and tests the panel's element carries `data-playing` while
// sound plays, `data-audition` (the section) while a band is heard alone,
// and the analyser's readings (sound-overlay.js).

import { createAnalyser, DEFAULT_REFERENCE } from './analyser.js';
import { createOverlay } from './sound-overlay.js';
import { createMeter, gainOf, volumeText, warnLoud } from './sound-panel.js';
import { makeSource, stopSource } from './sources.js';

export { LOUD_DB } from './sound-panel.js';

const CHANNELS = 2;
const START_DB = -12;   // the volume every load starts at, whatever the browser restores
// The analyser is read and drawn 30 times a second, not at every frame:
// half the work, and its node's smoothing is set for that rate.
export const READ_MS = 1000 / 30;

// An audio context running the worklet, or the reason there is none. The
// browser may hold sound back until a press.
async function startContext() {
    const ctx = new AudioContext({ latencyHint: 'interactive' });
    try {
        await ctx.audioWorklet.addModule('/web/sound-worklet.js');
    } catch (e) {
        ctx.close();
        return { why: `the sound worklet did not load: ${e.message}` };
    }
    if (ctx.state !== 'running') await ctx.resume().catch(() => {});
    if (ctx.state !== 'running') {
        ctx.close();
        return { why: 'the browser holds sound back until you press Play: press it again' };
    }
    return { ctx };
}

// The worklet's node, starting from `list`. Output 0 is the sound, at the
// volume and limited; output 1 the filter's own, which the analyser draws.
function filterNode(ctx, list, volume) {
    const filter = new AudioWorkletNode(ctx, 'tavlin-cascade', {
        numberOfInputs: 1, numberOfOutputs: 2, outputChannelCount: [CHANNELS, CHANNELS],
        channelCount: CHANNELS, channelCountMode: 'explicit', channelInterpretation: 'speakers',
        processorOptions: { list, vector: 64 },
        parameterData: { volume },
    });
    const input = createAnalyser(ctx), output = createAnalyser(ctx);
    filter.connect(ctx.destination, 0);
    filter.connect(output.node, 1);
    return { filter, input, output };
}

async function servedBytes(name) {
    const answer = await fetch(`/files/${encodeURIComponent(name)}`);
    if (!answer.ok) throw new Error(`${answer.status} ${answer.statusText}`);
    return answer.arrayBuffer();
}

// The panel's controls, each handed to what it does.
function wireControls(form, does) {
    form.reference.value = String(DEFAULT_REFERENCE);
    form.play.addEventListener('click', does.playOrStop);
    form.bypass.addEventListener('change', () => does.bypass(form.bypass.checked));
    form.source.addEventListener('change', does.source);
    form.tone.addEventListener('change', () => form.source.value === 'tone' && does.source());
    const showVolume = () => {
        const db = Number(form.volume.value);
        form.volumedb.value = volumeText(db);
        return db;
    };
    form.volume.value = String(START_DB);
    showVolume();
    form.volume.addEventListener('input', () => does.volume(gainOf(showVolume())));
    form.file.addEventListener('change', () => form.file.files[0] && does.file(form.file.files[0]));
    form.served.addEventListener('change', () => does.served(form.served.value.trim()));
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
        const file = e.dataTransfer?.files?.[0];
        if (!file) return;
        e.preventDefault();
        does.file(file);
    });
}

export function createSound(panel, { request, boxFrame, currentBox, boxOf, boxZoom = () => 1 }) {
    const form = panel.querySelector('form');
    const status = panel.querySelector('.status');
    const loud = panel.querySelector('.loud');
    const meter = createMeter(panel.querySelector('.meter'));
    const lists = new Map();   // box number -> its last coefficient list
    const mappings = new Map(); // box number -> the plot mapping of its last paint
    const overlay = createOverlay(panel, { boxFrame, boxOf, currentBox, boxZoom, mappingOf: (k) => mappings.get(k) });
    let audio = null;          // { ctx, filter, input, output, source } while sound plays
    let fileBuffer = null;
    let reading = 0;           // the analyser's interval
    let held = null;           // { box, band } while a hold lasts; band null until the box answers

    const say = (text) => { status.textContent = text; };
    const listOf = (k) => lists.get(k) ?? [];
    // What the worklet plays: the band a hold auditions, else the current
    // box's cascade.
    const playing = () => held?.band?.list ?? listOf(currentBox());
    const post = (message) => audio?.filter.port.postMessage(message);

    function sendList(k) {
        if (k === currentBox()) post({ type: 'list', list: playing() });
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
            post({ type: 'list', list: hold.band.list });
        });
    }

    function endAudition() {
        if (!held) return;
        const band = held.band;
        held = null;
        delete panel.dataset.audition;
        if (band) sendList(currentBox());
    }

    // What the worklet says: its meter readings, and refusals and reports
    // for the panel.
    function hear(m) {
        if (m.type === 'meter') meter.show(m);
        else if (m.type === 'report' || m.type === 'refused') say(m.text);
    }

    function startSource() {
        if (!audio) return;
        stopSource(audio.source);
        audio.source = null;
        const source = makeSource(audio.ctx, { kind: form.source.value, tone: Number(form.tone.value), file: fileBuffer });
        source.connect(audio.filter);
        source.connect(audio.input.node);
        audio.source = source;
    }

    function trySource() {
        try {
            startSource();
        } catch (e) {
            say(e.message);
        }
    }

    async function play() {
        if (audio) return;
        const { ctx, why } = await startContext();
        if (!ctx) {
            say(why);
            return;
        }
        const nodes = filterNode(ctx, playing(), gainOf(Number(form.volume.value)));
        // A reading still on its way when Stop was pressed is not shown.
        nodes.filter.port.onmessage = (e) => audio?.filter === nodes.filter && hear(e.data);
        audio = { ctx, ...nodes, source: null };
        post({ type: 'bypass', on: form.bypass.checked });
        trySource();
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
        overlay.drop();
        audio = null;
        delete panel.dataset.playing;
        form.play.textContent = 'Play';
        meter.clear();
        say('stopped');
        request({ type: 'audio', on: false });
    }

    function readFrame() {
        if (audio) overlay.read(audio, { showInput: form.showinput.checked, reference: Number(form.reference.value) });
    }

    // A sound file's bytes (a promise of them) played as the source.
    async function playFile(name, bytes) {
        if (!audio) {
            say('press Play first, then choose the file');
            return;
        }
        try {
            fileBuffer = await audio.ctx.decodeAudioData(await bytes());
            form.source.value = 'file';
            startSource();
            say(`playing ${name}`);
        } catch (e) {
            say(`cannot play ${name}: ${e.message ?? e}`);
        }
    }

    wireControls(form, {
        playOrStop: () => (audio ? stop() : play()),
        bypass: (on) => post({ type: 'bypass', on }),
        source: trySource,
        volume: (gain) => audio?.filter.parameters.get('volume').setTargetAtTime(gain, audio.ctx.currentTime, 0.01),
        file: (file) => playFile(file.name, () => file.arrayBuffer()),
        served: (name) => name && playFile(name, () => servedBytes(name)),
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
            if (message.box === currentBox()) warnLoud(loud, message.mapping);
        },
        freed(k) {
            mappings.delete(k);
            lists.delete(k);
            if (held?.box === k) endAudition();
        },
        // The page's current box has become `k`.
        follow(k) {
            warnLoud(loud, mappings.get(k));
            overlay.drop();
            sendList(k);
        },
        audition,
        endAudition,
    };
}
