// How much of the audio thread the page's sound worklet takes: 24 sections
// in stereo at 48 kHz, rendered in an offline context in Debian's chromium
// as fast as it goes, against the same graph without the worklet (a plain
// gain node in its place). The difference, per render quantum of 128
// samples, is the worklet's cost; its share of the quantum's 2.67 ms is
// the figure printed. The worklet is made as the page makes it, with the
// filter's own output beside the limited sound. Not a test: run it with
//   node bench/worklet_speed.mjs        (after a build; see tools/bench.sh)
import { launch, serve, workDir } from '../tests/web/session.mjs';

const RATE = 48000, SECONDS = 60, ROUNDS = 5;

// 24 peaks: the cost does not depend on the coefficients' values.
const list = [];
for (let i = 0; i < 24; ++i) list.push(1.01, -1.9, 0.91, -1.9, 0.92);

const session = await serve(workDir(), []);
const browser = await launch();
try {
    const page = await (await browser.newContext()).newPage();
    await page.goto(session.url);
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    const result = await page.evaluate(async ({ list, rate, seconds, rounds }) => {
        async function render(withWorklet) {
            const n = rate * seconds, ctx = new OfflineAudioContext(2, n, rate);
            await ctx.audioWorklet.addModule('/web/sound-worklet.js');
            const noise = ctx.createBuffer(2, rate, rate);
            for (let ch = 0; ch < 2; ++ch) {
                const d = noise.getChannelData(ch);
                for (let i = 0; i < d.length; ++i) d[i] = Math.random() * 0.5 - 0.25;
            }
            const source = new AudioBufferSourceNode(ctx, { buffer: noise, loop: true });
            const node = withWorklet
                ? new AudioWorkletNode(ctx, 'tavlin-cascade', {
                    numberOfOutputs: 2, outputChannelCount: [2, 2], channelCount: 2, channelCountMode: 'explicit',
                    processorOptions: { list, vector: 64 },
                })
                : new GainNode(ctx, { gain: 1 });
            source.connect(node).connect(ctx.destination);
            source.start();
            const t0 = performance.now();
            await ctx.startRendering();
            return performance.now() - t0;
        }
        const times = { worklet: [], plain: [] };
        for (let r = 0; r < rounds; ++r) {
            times.plain.push(await render(false));
            times.worklet.push(await render(true));
        }
        return times;
    }, { list, rate: RATE, seconds: SECONDS, rounds: ROUNDS });
    const best = (a) => Math.min(...a);
    const quanta = RATE * SECONDS / 128, quantumMs = 128 / RATE * 1000;
    const cost = (best(result.worklet) - best(result.plain)) / quanta;
    console.log(`worklet, 24 sections, stereo, ${RATE} Hz, ${SECONDS} s rendered, best of ${ROUNDS}:`);
    console.log(`  with the worklet ${best(result.worklet).toFixed(1)} ms, without ${best(result.plain).toFixed(1)} ms`);
    console.log(`  ${(cost * 1000).toFixed(2)} us per render quantum of ${quantumMs.toFixed(3)} ms: ${(100 * cost / quantumMs).toFixed(2)}% of it`);
} finally {
    await browser.close();
    await session.stop();
}
