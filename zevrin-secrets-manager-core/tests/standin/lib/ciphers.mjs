// The service side of the envelopes, written from the protocol description with
// Node's own crypto only; it shares nothing with the C++ client.

import crypto from 'node:crypto';

// One-shot where Node has it (20.12 on): a hash object per digest cost more
// than hashing a request body.
export const sha256Hex = typeof crypto.hash === 'function'
  ? (data) => crypto.hash('sha256', data, 'hex')
  : (data) => crypto.createHash('sha256').update(data).digest('hex');
export const sha256 = typeof crypto.hash === 'function'
  ? (data) => crypto.hash('sha256', data, 'buffer')
  : (data) => crypto.createHash('sha256').update(data).digest();

// Random bytes come from the same generator in blocks: one call per nonce
// cost about as much as the sealing itself. A slice is only valid until the
// next draw; randomBytes copies.
const pool = Buffer.alloc(4096);
let poolUsed = pool.length;
function randomSlice(length) {
  if (poolUsed + length > pool.length) {
    crypto.randomFillSync(pool);
    poolUsed = 0;
  }
  poolUsed += length;
  return pool.subarray(poolUsed - length, poolUsed);
}
export const randomBytes = (length) => Buffer.from(randomSlice(length));
export const randomKey = () => randomBytes(32);

// AES-256-GCM: nonce (12) || ciphertext || tag (16).
export function gcmSeal(key, plaintext) {
  const nonce = randomSlice(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = cipher.update(plaintext);
  const tail = cipher.final();
  return Buffer.concat([nonce, body, tail, cipher.getAuthTag()]);
}

// The plaintext, or null when the envelope does not open.
export function gcmOpen(key, envelope) {
  if (key.length !== 32 || envelope.length < 28) return null;
  try {
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, envelope.subarray(0, 12));
    decipher.setAuthTag(envelope.subarray(envelope.length - 16));
    return Buffer.concat([decipher.update(envelope.subarray(12, envelope.length - 16)), decipher.final()]);
  } catch {
    return null;
  }
}

// AES-256-CBC with PKCS#7 padding: IV (16) || ciphertext.
export function cbcSeal(key, plaintext) {
  const iv = randomSlice(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', key, iv);
  return Buffer.concat([iv, cipher.update(plaintext), cipher.final()]);
}

export function cbcOpen(key, envelope) {
  if (key.length !== 32 || envelope.length < 32 || envelope.length % 16 !== 0) return null;
  try {
    const decipher = crypto.createDecipheriv('aes-256-cbc', key, envelope.subarray(0, 16));
    return Buffer.concat([decipher.update(envelope.subarray(16)), decipher.final()]);
  } catch {
    return null;
  }
}

// A P-256 key pair: the private scalar and the uncompressed public point.
// From ECDH, not from a generated key object's JWK export: Node 20 deadlocks
// when a garbage collection inside that export finalizes the key's
// generation job, which takes the lock the export holds.
export function newKeyPair() {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.generateKeys();
  const d = ecdh.getPrivateKey();
  return { d: Buffer.concat([Buffer.alloc(32 - d.length), d]), point: ecdh.getPublicKey() };
}

// A 65-byte uncompressed point as a key object, or null when it is not on the curve.
// Clients sign every request with the same key, so its object is kept.
const publicKeys = new Map();
export function publicKeyOf(point) {
  if (point.length !== 65 || point[0] !== 4) return null;
  const id = point.toString('base64');
  if (publicKeys.has(id)) return publicKeys.get(id);
  if (publicKeys.size >= 1024) publicKeys.clear();
  const key = keyObjectOf(point);
  publicKeys.set(id, key);
  return key;
}

function keyObjectOf(point) {
  try {
    return crypto.createPublicKey({
      key: {
        kty: 'EC',
        crv: 'P-256',
        x: point.subarray(1, 33).toString('base64url'),
        y: point.subarray(33).toString('base64url'),
      },
      format: 'jwk',
    });
  } catch {
    return null;
  }
}

// Seals to a public point: ephemeral point (65) || GCM under SHA-256 of the
// ECDH secret's X coordinate.
export function sealTo(point, plaintext) {
  const ephemeral = crypto.createECDH('prime256v1');
  ephemeral.generateKeys();
  const secret = ephemeral.computeSecret(point);
  return Buffer.concat([ephemeral.getPublicKey(), gcmSeal(sha256(secret), plaintext)]);
}

// The recipient side of ECDH for a scalar, kept: the service's and owners'
// keys open an envelope on nearly every request.
const recipients = new Map();
function recipientOf(d) {
  const id = d.toString('base64');
  let ecdh = recipients.get(id);
  if (!ecdh) {
    if (recipients.size >= 1024) recipients.clear();
    ecdh = crypto.createECDH('prime256v1');
    ecdh.setPrivateKey(d);
    recipients.set(id, ecdh);
  }
  return ecdh;
}

// Opens a sealed envelope with the recipient's scalar; null when it does not open.
export function openSealed(d, envelope) {
  if (envelope.length < 65 + 28) return null;
  try {
    const secret = recipientOf(d).computeSecret(envelope.subarray(0, 65));
    return gcmOpen(sha256(secret), envelope.subarray(65));
  } catch {
    return null;
  }
}

// ECDSA P-256 over SHA-256, DER signature.
export function verifySignature(point, message, signature) {
  const key = publicKeyOf(point);
  if (!key) return false;
  try {
    return crypto.verify('sha256', message, { key, dsaEncoding: 'der' }, signature);
  } catch {
    return false;
  }
}

export const hmacSha512 = (key, message) => crypto.createHmac('sha512', key).update(message).digest();

// Base64 forms. Decoders return null unless the text is exactly the canonical
// form of the bytes it names.
export const b64 = (bytes) => Buffer.from(bytes).toString('base64');
export const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
export const b64urlPadded = (bytes) => {
  const text = b64url(bytes);
  return text + '='.repeat((4 - (text.length % 4)) % 4);
};

export function fromStandardPadded(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  const bytes = Buffer.from(text, 'base64');
  return b64(bytes) === text ? bytes : null;
}

export function fromUrlUnpadded(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64url');
  return b64url(bytes) === text ? bytes : null;
}
