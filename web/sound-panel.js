// What the sound panel shows besides its controls: the level meter of what
// plays and the warning of a loud cascade, and the volume control's dB.

export const SILENT_DB = -60;  // the volume's bottom, which is silence
// Above this peak gain of the current box's cascade the panel warns.
export const LOUD_DB = 12;
const METER_SHOW_MS = 125;

// The volume control's dB as a gain.
export function gainOf(db) {
    return db <= SILENT_DB ? 0 : 10 ** (db / 20);
}

export function volumeText(db) {
    return db <= SILENT_DB ? 'off' : `${db} dB`;
}

const dbOf = (v) => (v > 0 ? 20 * Math.log10(v) : -Infinity);

// The warning while the current box's cascade could be loud: its peak gain
// is what the box published with its last paint, not worked out here. Shown
// whether or not sound plays, as it would be once Play is pressed.
export function warnLoud(loud, mapping) {
    const db = dbOf(mapping?.peakgain);
    const show = db > LOUD_DB;
    loud.hidden = !show;
    loud.textContent = show ? `loud: the cascade's peak gain is +${db.toFixed(1)} dB, above +${LOUD_DB} dB` : '';
}

// The worklet's readings come every 43 ms; the meter shows one every
// METER_SHOW_MS, with the peak and the deepest limiting since the last it
// showed: each showing costs the page a frame, which a drag's paint would
// otherwise wait behind.
export function createMeter(meter) {
    const shown = { at: -Infinity, peak: 0, limited: 1 };
    return {
        show(m) {
            shown.peak = Math.max(shown.peak, ...m.peak);
            shown.limited = Math.min(shown.limited, m.limited);
            const now = performance.now();
            if (now - shown.at < METER_SHOW_MS) return;
            const db = dbOf(Math.max(...m.rms)), { peak, limited } = shown;
            meter.value = Math.max(0, 60 + db);
            meter.title = `rms ${db.toFixed(1)} dBFS, peak ${dbOf(peak).toFixed(1)} dBFS`
                + (limited < 1 ? `, limited by ${(-20 * Math.log10(limited)).toFixed(1)} dB` : '');
            Object.assign(shown, { at: now, peak: 0, limited: 1 });
        },
        // Silence, after Stop.
        clear() {
            meter.value = 0;
            meter.title = '';
            Object.assign(shown, { at: -Infinity, peak: 0, limited: 1 });
        },
    };
}
