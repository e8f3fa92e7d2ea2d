// The page's sound in Debian's chromium: its worklet filters as biquads~
// does, sample for sample, also through a render's timeline of changes; a
// change mid-stream fades; and the analyser
// measures a boosted tone where the box draws its frequency.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, runScripts, serve, untilSent, workDir } from './session.mjs';

const RATE = 48000;

// A float WAV file of interleaved channels.
function writeWav(path, channels, rate) {
    const n = channels[0].length, c = channels.length;
    const data = Buffer.alloc(n * c * 4);
    for (let i = 0; i < n; ++i) for (let ch = 0; ch < c; ++ch) data.writeFloatLE(channels[ch][i], 4 * (i * c + ch));
    const head = Buffer.alloc(44);
    head.write('RIFF', 0);
    head.writeUInt32LE(36 + data.length, 4);
    head.write('WAVE', 8);
    head.write('fmt ', 12);
    head.writeUInt32LE(16, 16);
    head.writeUInt16LE(3, 20);  // IEEE float
    head.writeUInt16LE(c, 22);
    head.writeUInt32LE(rate, 24);
    head.writeUInt32LE(rate * c * 4, 28);
    head.writeUInt16LE(c * 4, 32);
    head.writeUInt16LE(32, 34);
    head.write('data', 36);
    head.writeUInt32LE(data.length, 40);
    writeFileSync(path, Buffer.concat([head, data]));
}

function readWav(path) {
    const b = readFileSync(path);
    assert.equal(b.toString('latin1', 0, 4), 'RIFF');
    let at = 12, format = null, data = null;
    while (at + 8 <= b.length) {
        const id = b.toString('latin1', at, at + 4), size = b.readUInt32LE(at + 4);
        if (id === 'fmt ') format = { tag: b.readUInt16LE(at + 8), channels: b.readUInt16LE(at + 10), bits: b.readUInt16LE(at + 22) };
        if (id === 'data') data = b.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    assert.ok(format && data, `${path} holds a format and data`);
    assert.equal(format.tag, 3, 'the render is float');
    assert.equal(format.bits, 32);
    const n = data.length / 4 / format.channels;
    const channels = Array.from({ length: format.channels }, () => new Float32Array(n));
    for (let i = 0; i < n; ++i)
        for (let ch = 0; ch < format.channels; ++ch) channels[ch][i] = data.readFloatLE(4 * (i * format.channels + ch));
    return channels;
}

function noise(n, seed) {
    let s = seed >>> 0;
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        out[i] = (s / 4294967296 - 0.5) * 0.8;
    }
    return out;
}

// A 24-section cascade of every designed type, from a tavlin~ box at 48
// kHz: peaks and shelves across the band, and the types that take energy
// away placed where they leave some.
const TYPES = [
    [5, 0, 1.5, 2], [6, 0, 1.6, 0.9], [7, 0, 0.7, 1.2], [9, 0, 1, 0.7], [1, 16000, 1, 0.7], [2, 30, 1, 0.7],
    [4, 3000, 1, 8], [8, 900, 1, 0.4], [3, 1200, 1, 0.1], [5, 0, 0.6, 4], [5, 0, 2.2, 1], [5, 1, 0.8, 3],
];
const CASCADE = [':dsp 48000', ':attr nfilters 24',
    ...Array.from({ length: 24 }, (_, i) => {
        const [type, at, gain, q] = TYPES[i % TYPES.length];
        const freq = at > 1 ? at : 40 * 1.32 ** i;
        return `setoptions ${i} ${type} ${i % 2} ${i % 3 === 0 ? 1 : 0} 0\nsetparams ${i} ${freq} ${gain} ${q}`;
    }), 'bang'].join('\n') + '\n';

function lastList(lines) {
    const line = lines.filter((l) => l.startsWith('out 0 list ')).at(-1);
    assert.ok(line, 'the box sent its coefficient list');
    return line.slice('out 0 list '.length).split(' ').map(Number);
}

describe('sound in the page', () => {
    let browser, session, page, dir;
    const sent = [];  // what the page sent on its WebSocket, decoded

    before(async () => {
        dir = workDir({ 'cascade.txt': CASCADE });
        browser = await launch({ args: ['--autoplay-policy=user-gesture-required'] });
        session = await serve(dir, []);
        const context = await browser.newContext();
        page = await context.newPage();
        page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(JSON.parse(f.payload))));
        await page.goto(session.url);
        await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    });

    after(async () => {
        await browser?.close();
        await session?.stop();
    });

    test('the worklet filters 24 sections as biquads~ renders them, sample for sample', async (t) => {
        const list = lastList(runScripts(dir, ['cascade.txt']));
        assert.equal(list.length, 120);
        const n = 3 * RATE;
        const input = [noise(n, 1), noise(n, 2)];
        writeWav(join(dir, 'noise.wav'), input, RATE);
        writeFileSync(join(dir, 'render.txt'), `:new biquads~ 2\n${list.join(' ')}\n:render noise.wav out.wav\n`);
        runScripts(dir, ['render.txt']);
        const expected = readWav(join(dir, 'out.wav'));
        assert.equal(expected.length, 2);
        assert.equal(expected[0].length, n);

        const got = await page.evaluate(async ({ input, list, n, rate }) => {
            const ctx = new OfflineAudioContext(2, n, rate);
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
            const buffer = ctx.createBuffer(2, n, rate);
            buffer.copyToChannel(Float32Array.from(input[0]), 0);
            buffer.copyToChannel(Float32Array.from(input[1]), 1);
            const source = new AudioBufferSourceNode(ctx, { buffer });
            // Output 1: the filter's own, before the volume and the limiter.
            const filter = new AudioWorkletNode(ctx, 'tavlin-cascade', {
                numberOfOutputs: 2, outputChannelCount: [2, 2], channelCount: 2, channelCountMode: 'explicit',
                processorOptions: { list, vector: 64 },
            });
            source.connect(filter).connect(ctx.destination, 1);
            source.start();
            const out = await ctx.startRendering();
            return [Array.from(out.getChannelData(0)), Array.from(out.getChannelData(1))];
        }, { input: input.map((c) => Array.from(c)), list, n, rate: RATE });

        let differing = 0, largest = 0, peak = 0;
        for (let ch = 0; ch < 2; ++ch)
            for (let i = 0; i < n; ++i) {
                const d = Math.abs(got[ch][i] - expected[ch][i]);
                peak = Math.max(peak, Math.abs(expected[ch][i]));
                if (d > 0) ++differing;
                // Equal to float32 rounding: within one unit in the last place.
                largest = Math.max(largest, d / Math.max(Math.abs(expected[ch][i]), 1e-30));
            }
        t.diagnostic(`${differing} of ${2 * n} samples differ; largest relative difference ${largest}; peak ${peak}`);
        assert.ok(peak > 0.01, 'the render is not silent');
        assert.ok(largest <= 2 ** -23, `largest relative difference ${largest} (${differing} samples differ)`);
    });

    // The render's timeline: lists the box designed for each change, queued
    // with `:at`, and the same lists handed to the worklet at the frames
    // the render runs them: the first boundary of a vector of 64 at or
    // after each time. The times are chosen so that those frames begin
    // render quanta of 128, where a browser's worklet can hear a message;
    // two changes come at one time, and one during the fade of another.
    test('through changes mid-stream the worklet follows biquads~ sample for sample', async (t) => {
        const design = [':dsp 48000', ':new tavlin~ @nfilters 3', 'whichfilt 0', 'peaknotch', 'params 0 300. 2. 1.',
            'whichfilt 1', 'lowshelf', 'params 1 120. 0.5 1.', 'whichfilt 2', 'peaknotch', 'params 2 4000. 0.7 3.'];
        const changes = [
            [0.25, 'params 0 1200. 4. 2.'],
            [0.501, 'params 1 200. 2. 1.'],
            [0.501, 'params 2 6000. 0.3 0.5'],
            [0.5065, 'params 0 700. 0.25 4.'],
            [0.701, 'nfilters 1'],
        ];
        writeFileSync(join(dir, 'design.txt'), [...design, ...changes.map(([, line]) => line)].join('\n') + '\n');
        // Each line sends one list: the last is for the last change.
        const lists = runScripts(dir, ['design.txt']).map((l) => /out 0 list (.*)$/.exec(l)?.[1]).filter(Boolean)
            .slice(-changes.length - 1);
        assert.equal(new Set(lists).size, changes.length + 1, 'every change is a new cascade');
        const frames = changes.map(([seconds]) => Math.ceil(seconds * RATE / 64) * 64);
        assert.deepEqual(frames, [12032, 24064, 24064, 24320, 33664]);
        assert.ok(frames.every((f) => f % 128 === 0));

        const n = RATE;
        const input = [noise(n, 5), noise(n, 6)];
        writeWav(join(dir, 'timeline.wav'), input, RATE);
        writeFileSync(join(dir, 'timeline.txt'), [':new biquads~ 2', lists[0],
            ...changes.map(([seconds], i) => `:at ${seconds} ${lists[i + 1]}`), ':render timeline.wav timed.wav'].join('\n') + '\n');
        runScripts(dir, ['timeline.txt']);
        const expected = readWav(join(dir, 'timed.wav'));
        assert.equal(expected[0].length, n);

        // The real worklet, with only the moment it hears each list taken
        // from the timeline: a processor of its own class that hands it
        // the list before the quantum that begins at its frame.
        const timeline = [{ frame: 0, list: lists[0] }, ...frames.map((frame, i) => ({ frame, list: lists[i + 1] }))]
            .map(({ frame, list }) => ({ frame, list: list.split(' ').map(Number) }));
        const play = (timeline) => page.evaluate(async ({ input, timeline, n, rate }) => {
            const ctx = new OfflineAudioContext(2, n, rate);
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
            const timed = `import { CascadeProcessor } from '${location.origin}/web/sound-worklet.js';
                registerProcessor('tavlin-timed', class extends CascadeProcessor {
                    constructor(options) {
                        super(options);
                        this.timeline = options.processorOptions.timeline;
                        this.frame = 0;
                    }
                    process(inputs, outputs, parameters) {
                        while (this.timeline.length && this.timeline[0].frame <= this.frame)
                            this.hear({ type: 'list', list: this.timeline.shift().list });
                        const going = super.process(inputs, outputs, parameters);
                        this.frame += outputs[0][0].length;
                        return going;
                    }
                });`;
            const url = URL.createObjectURL(new Blob([timed], { type: 'text/javascript' }));
            await ctx.audioWorklet.addModule(url);
            const buffer = ctx.createBuffer(2, n, rate);
            buffer.copyToChannel(Float32Array.from(input[0]), 0);
            buffer.copyToChannel(Float32Array.from(input[1]), 1);
            const source = new AudioBufferSourceNode(ctx, { buffer });
            const filter = new AudioWorkletNode(ctx, 'tavlin-timed', {
                numberOfOutputs: 2, outputChannelCount: [2, 2], channelCount: 2, channelCountMode: 'explicit',
                processorOptions: { timeline, vector: 64 },
            });
            source.connect(filter).connect(ctx.destination, 1);
            source.start();
            const out = await ctx.startRendering();
            return [Array.from(out.getChannelData(0)), Array.from(out.getChannelData(1))];
        }, { input: input.map((c) => Array.from(c)), timeline, n, rate: RATE });

        // The first frame where `got` is not `expected`, on either channel; n when none.
        const firstDifference = (got) => {
            let first = n;
            for (let ch = 0; ch < 2; ++ch)
                for (let i = 0; i < first; ++i)
                    if (got[ch][i] !== expected[ch][i]) first = i;
            return first;
        };
        const got = await play(timeline);
        assert.equal(firstDifference(got), n, 'the worklet fed the timeline plays the render, every sample');
        assert.ok(expected[0].some((v) => Math.abs(v) > 0.01), 'the render is not silent');
        // The changes are heard, at their frames: fed without them, or each
        // a quantum late, the worklet parts from the render there.
        assert.equal(firstDifference(await play(timeline.slice(0, 1))), frames[0]);
        const late = timeline.map((c, i) => (i === 0 ? c : { ...c, frame: c.frame + 128 }));
        assert.equal(firstDifference(await play(late)), frames[0]);
    });

    test('a new cascade mid-stream fades in, with no step beyond the fade', async (t) => {
        const r = await page.evaluate(async ({ rate }) => {
            const n = rate, ctx = new OfflineAudioContext(1, n, rate);
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
            const osc = new OscillatorNode(ctx, { frequency: 110 });
            const filter = new AudioWorkletNode(ctx, 'tavlin-cascade', {
                numberOfOutputs: 2, outputChannelCount: [1, 1], channelCount: 1, channelCountMode: 'explicit',
                processorOptions: { list: [0.5, 0, 0, 0, 0], vector: 64 },
            });
            osc.connect(filter).connect(ctx.destination, 1);
            osc.start();
            ctx.suspend(0.5).then(() => {
                filter.port.postMessage({ type: 'list', list: [2, 0, 0, 0, 0] });
                ctx.resume();
            });
            const y = (await ctx.startRendering()).getChannelData(0);
            let jump = 0, at = 0;
            for (let i = 1; i < n; ++i) {
                const d = Math.abs(y[i] - y[i - 1]);
                if (d > jump) { jump = d; at = i; }
            }
            let early = 0, late = 0;
            for (let i = 0; i < n / 4; ++i) early = Math.max(early, Math.abs(y[i]));
            for (let i = Math.floor(0.75 * n); i < n; ++i) late = Math.max(late, Math.abs(y[i]));
            return { jump, at, early, late };
        }, { rate: RATE });
        // Before the change the sine plays at 0.5, after it at 2.
        assert.ok(Math.abs(r.early - 0.5) < 1e-3, `before: ${r.early}`);
        assert.ok(Math.abs(r.late - 2) < 1e-3, `after: ${r.late}`);
        // The signal's own largest step is that of the louder sine; the fade
        // adds at most its steepest slope (pi / 2L per sample of a raised
        // cosine over L) times the largest difference of the two outputs.
        const own = 2 * 2 * Math.sin(Math.PI * 110 / RATE), L = RATE / 100;
        const allowed = own + (Math.PI / (2 * L)) * 1.5;
        t.diagnostic(`largest step ${r.jump} at sample ${r.at}; allowed ${allowed}`);
        assert.ok(r.jump <= allowed, `largest step ${r.jump} at ${r.at}, allowed ${allowed}`);
        // A switch without the fade would have stepped by up to 1.5.
        assert.ok(allowed < 0.1);
    });

    test('+40 dB on full-scale noise plays no sample beyond -0.3 dBFS', async (t) => {
        const ceiling = 10 ** (-0.3 / 20);
        // Noise over the whole of [-1, 1) in both channels, through a gain
        // of 100 at full volume; the page's node, with its outputs as the
        // page makes it, output 0 to the speakers.
        const input = [noise(2 * RATE, 3), noise(2 * RATE, 4)].map((c) => Array.from(c, (v) => v / 0.4));
        const r = await page.evaluate(async ({ input, rate }) => {
            const n = input[0].length, ctx = new OfflineAudioContext(2, n, rate);
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
            const buffer = ctx.createBuffer(2, n, rate);
            buffer.copyToChannel(Float32Array.from(input[0]), 0);
            buffer.copyToChannel(Float32Array.from(input[1]), 1);
            const source = new AudioBufferSourceNode(ctx, { buffer });
            const filter = new AudioWorkletNode(ctx, 'tavlin-cascade', {
                numberOfOutputs: 2, outputChannelCount: [2, 2], channelCount: 2, channelCountMode: 'explicit',
                processorOptions: { list: [100, 0, 0, 0, 0], vector: 64 }, parameterData: { volume: 1 },
            });
            source.connect(filter).connect(ctx.destination, 0);
            source.start();
            const out = await ctx.startRendering();
            let largest = 0, loud = 0, finite = true;
            for (let ch = 0; ch < 2; ++ch)
                for (const v of out.getChannelData(ch)) {
                    finite &&= Number.isFinite(v);
                    largest = Math.max(largest, Math.abs(v));
                    if (Math.abs(v) > 0.5) ++loud;
                }
            return { largest, loud, finite };
        }, { input, rate: RATE });
        t.diagnostic(`largest |sample| ${r.largest}; ${r.loud} samples above 0.5`);
        assert.ok(r.finite);
        assert.ok(r.largest <= ceiling, `largest |sample| ${r.largest}`);
        // It is the limiter, not silence: the noise plays near the ceiling.
        assert.ok(r.largest > 0.99 * ceiling && r.loud > RATE, `largest ${r.largest}, ${r.loud} above 0.5`);
    });

    test('the analyser shows a +12 dB peak on a 1 kHz tone, where the box draws 1 kHz', async (t) => {
        const script = ':size 1024 512\nnfilters 1\npeaknotch\nparams 0 1000. 3.981071705534972 2.\n';
        writeFileSync(join(dir, 'peak.txt'), script);
        // Where the box draws its 1 kHz marker line.
        const drawing = runScripts(dir, ['peak.txt'], ':drawing\n');
        const markers = drawing.filter((l) => l.startsWith('draw line ')).map((l) => l.split(' ').slice(2, 6).map(Number))
            .filter(([x0, y0, x1, y1]) => x0 === x1 && y0 === 0 && y1 === 512);
        assert.equal(markers.length, 4, 'four frequency markers, 10 Hz to 10 kHz');
        const x1k = markers[2][0];

        for (const line of [':new tavlin~', ...script.trim().split('\n')]) {
            await page.fill('#console input', line);
            await page.press('#console input', 'Enter');
        }
        await page.selectOption('#sound select[name=source]', 'tone');
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
        const playing = await page.$eval('#sound .status', (el) => el.textContent);
        const settle = async () => {
            await page.waitForTimeout(1500);
            return page.$eval('#sound', (el) => ({ hz: Number(el.dataset.peakHz), db: Number(el.dataset.peakDb), x: Number(el.dataset.peakX) }));
        };
        const boosted = await settle();
        await page.check('#sound input[name=bypass]');
        const dry = await settle();
        t.diagnostic(`boosted ${boosted.db} dB at ${boosted.hz} Hz, x ${boosted.x}; dry ${dry.db} dB; box 1 kHz at x ${x1k}`);
        assert.ok(Math.abs(boosted.hz - 1000) < 3, `peak at ${boosted.hz} Hz`);
        assert.ok(Math.abs(boosted.db - dry.db - 12) < 0.5, `boosted ${boosted.db} dB, dry ${dry.db} dB`);
        assert.ok(Math.abs(boosted.x - x1k) <= 1, `analyser draws the peak at x ${boosted.x}, the box 1 kHz at ${x1k}`);

        // Play asked for audio at the page's rate in a typed request, and
        // Stop stops it; no script text was built for either.
        const started = sent.filter((m) => m.type === 'audio' && m.on === true);
        assert.equal(started.length, 1, JSON.stringify(sent));
        assert.equal(playing, `playing at ${started[0].rate} Hz`);
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => !('playing' in document.querySelector('#sound').dataset));
        await untilSent(sent, (m) => m.type === 'audio' && m.on === false);
        assert.deepEqual(sent.filter((m) => m.type === 'line' && !script.includes(m.text)).map((m) => m.text),
            [':new tavlin~']);
    });

    test('the volume starts at -12 dB, and after Stop the meter shows silence', async (t) => {
        assert.equal(await page.$eval('#sound input[name=volume]', (el) => el.value), '-12');
        await page.selectOption('#sound select[name=source]', 'tone');
        await page.check('#sound input[name=bypass]');
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
        await page.waitForTimeout(1000);
        const playing = await page.$eval('#sound .meter', (el) => ({ value: el.value, title: el.title }));
        // The tone is a sine of amplitude 0.25: an RMS of 0.25 / sqrt 2, 12 dB down.
        const expected = 20 * Math.log10(0.25 / Math.SQRT2) - 12;
        const rms = Number(/rms (-?[\d.]+) dBFS/.exec(playing.title)?.[1]);
        t.diagnostic(`meter ${playing.value}, ${playing.title}; expected rms ${expected.toFixed(2)} dBFS`);
        assert.ok(Math.abs(rms - expected) < 0.1, playing.title);
        assert.ok(Math.abs(playing.value - (60 + expected)) < 0.1, `meter at ${playing.value}`);
        // Moved 12 dB down, the tone follows.
        await page.fill('#sound input[name=volume]', '-24');
        assert.equal(await page.$eval('#sound output[name=volumedb]', (el) => el.value), '-24 dB');
        await page.waitForTimeout(1000);
        const lower = Number(/rms (-?[\d.]+) dBFS/.exec(await page.$eval('#sound .meter', (el) => el.title))?.[1]);
        assert.ok(Math.abs(lower - (expected - 12)) < 0.1, `at -24 dB the meter reads ${lower} dBFS`);
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => !('playing' in document.querySelector('#sound').dataset));
        await page.waitForTimeout(500);
        assert.deepEqual(await page.$eval('#sound .meter', (el) => ({ value: el.value, title: el.title })), { value: 0, title: '' });
        await page.uncheck('#sound input[name=bypass]');
        await page.fill('#sound input[name=volume]', '-12');
    });

    // A second of a 440 Hz sine at half scale, as a 16-bit mono WAV file.
    function sineWav(rate, hz) {
        const n = rate, data = Buffer.alloc(44 + 2 * n);
        data.write('RIFF', 0);
        data.writeUInt32LE(36 + 2 * n, 4);
        data.write('WAVEfmt ', 8);
        data.writeUInt32LE(16, 16);
        data.writeUInt16LE(1, 20);
        data.writeUInt16LE(1, 22);
        data.writeUInt32LE(rate, 24);
        data.writeUInt32LE(2 * rate, 28);
        data.writeUInt16LE(2, 32);
        data.writeUInt16LE(16, 34);
        data.write('data', 36);
        data.writeUInt32LE(2 * n, 40);
        for (let i = 0; i < n; ++i) data.writeInt16LE(Math.round(16383 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + 2 * i);
        return data;
    }

    test('a file of the served directory plays as the source; the panel says why another cannot', async () => {
        writeFileSync(join(dir, 'sine.wav'), sineWav(48000, 440));
        const status = () => page.$eval('#sound .status', (el) => el.textContent);
        const choose = async (name) => {
            await page.fill('#sound input[name=served]', name);
            await page.$eval('#sound input[name=served]', (el) => el.dispatchEvent(new Event('change')));
        };
        await choose('sine.wav');
        assert.equal(await status(), 'press Play first, then choose the file');
        await page.check('#sound input[name=bypass]');
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
        await choose('sine.wav');
        await page.waitForFunction(() => document.querySelector('#sound .status').textContent === 'playing sine.wav');
        assert.equal(await page.$eval('#sound select[name=source]', (el) => el.value), 'file');
        await page.waitForFunction(() => Math.abs(Number(document.querySelector('#sound').dataset.peakHz) - 440) < 3);
        for (const [name, says] of [['nosuch.wav', 'cannot play nosuch.wav: 404'], ['cascade.txt', 'cannot play cascade.txt: ']]) {
            await choose(name);
            await page.waitForFunction((s) => document.querySelector('#sound .status').textContent.startsWith(s), says);
        }
        await page.click('#sound button[name=play]');
        await page.waitForFunction(() => !('playing' in document.querySelector('#sound').dataset));
        await page.uncheck('#sound input[name=bypass]');
        await page.selectOption('#sound select[name=source]', 'pink');
    });
});
