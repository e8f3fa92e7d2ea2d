// Reads the PNG files the host writes (8 bits a channel, RGB or RGBA, not
// interlaced) into straight RGBA bytes, as a canvas's getImageData gives them.
import { inflateSync } from 'node:zlib';

function paeth(a, b, c) {
    const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

export function decodePng(buffer) {
    const signature = [137, 80, 78, 71, 13, 10, 26, 10];
    if (!signature.every((v, i) => buffer[i] === v)) throw new Error('not a PNG file');
    let width = 0, height = 0, depth = 0, colour = 0, interlace = 0;
    const data = [];
    for (let at = 8; at < buffer.length;) {
        const length = buffer.readUInt32BE(at), type = buffer.toString('latin1', at + 4, at + 8);
        const body = buffer.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            [depth, colour] = [body[8], body[9]];
            interlace = body[12];
        } else if (type === 'IDAT') {
            data.push(body);
        } else if (type === 'IEND') {
            break;
        }
        at += 12 + length;
    }
    if (depth !== 8 || (colour !== 6 && colour !== 2) || interlace !== 0)
        throw new Error(`a PNG this reader does not take: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
    const channels = colour === 6 ? 4 : 3, stride = width * channels;
    const raw = inflateSync(Buffer.concat(data));
    const rows = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; ++i) {
            const a = i >= channels ? rows[y * stride + i - channels] : 0;
            const b = y > 0 ? rows[(y - 1) * stride + i] : 0;
            const c = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels] : 0;
            const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
            if (predictor === undefined) throw new Error(`unknown PNG row filter ${filter}`);
            rows[y * stride + i] = (line[i] + predictor) & 0xff;
        }
    }
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let p = 0; p < width * height; ++p) {
        for (let k = 0; k < 3; ++k) pixels[p * 4 + k] = rows[p * channels + k];
        pixels[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255;
    }
    return { width, height, pixels };
}
