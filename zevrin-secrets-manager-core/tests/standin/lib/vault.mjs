// The stand-in's vault: applications with their keys, folders, records and
// files, kept in clear; what an answer sends sealed is sealed once and kept.

import {
  b64,
  b64url,
  b64urlPadded,
  cbcOpen,
  cbcSeal,
  fromStandardPadded,
  fromUrlUnpadded,
  gcmOpen,
  gcmSeal,
  newKeyPair,
  openSealed,
  randomBytes,
  randomKey,
} from './ciphers.mjs';

// A write the service refuses: answered with `status` and {result_code, message}.
export class Refusal extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

function openJson(bytes, what) {
  if (!bytes) throw new Refusal(400, 'bad_request', `${what} does not open`);
  try {
    return JSON.parse(utf8.decode(bytes));
  } catch {
    throw new Refusal(400, 'bad_request', `${what} is not UTF-8 JSON`);
  }
}

// 16 random bytes whose first byte is below 248, URL-safe without padding.
export function newUid() {
  for (;;) {
    const bytes = randomBytes(16);
    if (bytes[0] < 248) return b64url(bytes);
  }
}

const encrypted = (key, plaintext) => b64urlPadded(gcmSeal(key, Buffer.from(plaintext)));

// The sealed form of `value` under `key`, kept with `object` until either
// changes (values are replaced, never changed in place): the service stores
// ciphertext and answers with it rather than sealing anew.
function keptSeal(object, slot, key, value, seal) {
  const kept = object.sealed?.[slot];
  if (kept && kept.key === key && kept.value === value) return kept.text;
  const text = seal();
  (object.sealed ??= {})[slot] = { key, value, text };
  return text;
}

function linkObject(link) {
  if (link === null || typeof link !== 'object' || !('is_launch_credential' in link || 'is_admin' in link)) return link;
  const { is_launch_credential: launch = false, is_admin: admin = false, ...rest } = link;
  return { ...rest, data: b64(JSON.stringify({ is_launch_credential: launch, is_admin: admin })) };
}

export class App {
  constructor({ title = 'ZSM stand-in application', app_type = 'general' } = {}) {
    this.id = newUid();
    this.title = title;
    this.appType = app_type;
    this.appKey = randomKey();
    this.owner = newKeyPair();
    this.folders = new Map(); // uid -> {uid, key, name, parent, editable}
    this.records = new Map(); // uid -> {uid, key, data, revision, editable, folder, links, files}
    this.files = new Map(); // uid -> {uid, key, metadata, content, record}
    this.faults = [];
    this.acceptedKeyIds = null; // null: every key id of the table
    this.keyErrorForm = 'error'; // how a key error names the wanted id
    this.subFoldersFirst = false;
    this.appDataText = null; // a clear "appData" text sealed in place of the application's own
    this.appDataCorrupt = false; // "appData" sealed under a key the client does not hold
    this.createFolderRefusal = null; // a message create_folder is refused with
    this.uploads = new Map(); // upload slot token -> {fileUid, key, metadata, fileSize, parameters}
    this.log = [];
  }

  // `corrupt`: "key" sends the folder key sealed under a key nobody holds.
  addFolder({ name, parent = null, editable = true, corrupt = null, data = true }) {
    if (typeof name !== 'string') throw new Error('a folder needs a name');
    if (parent !== null && !this.folders.has(parent)) throw new Error(`no folder ${parent}`);
    const folder = { uid: newUid(), key: randomKey(), name, parent, editable: editable !== false, corrupt, data: data !== false };
    this.folders.set(folder.uid, folder);
    return folder;
  }

  // `corrupt`: "key" or "data" sends that member as bytes that open under no key.
  // A link given as {recordUid, is_launch_credential, is_admin} is sent with
  // those flags as "data": standard padded base64 of their JSON.
  addRecord({ data, folder = null, editable = true, revision = 1, links = [], corrupt = null }) {
    if (data === undefined) throw new Error('a record needs data');
    if (folder !== null && !this.folders.has(folder)) throw new Error(`no folder ${folder}`);
    const record = { uid: newUid(), key: randomKey(), data, revision, editable: editable !== false, folder, links, files: [], corrupt };
    this.records.set(record.uid, record);
    return record;
  }

  addFile(recordUid, { name, title = name, type = 'application/octet-stream', content_base64 = '', last_modified }) {
    const record = this.records.get(recordUid);
    if (!record) throw new Error(`no record ${recordUid}`);
    const content = Buffer.from(content_base64, 'base64');
    const metadata = { name, title, type, size: content.length, lastModified: last_modified ?? Date.now() };
    const file = { uid: newUid(), key: randomKey(), metadata, content, record: recordUid };
    this.files.set(file.uid, file);
    record.files.push(file.uid);
    return file;
  }

  // Moves a folder under another one; no check, so that tests can build cycles.
  setParent(uid, parent) {
    const folder = this.folders.get(uid);
    if (!folder) throw new Error(`no folder ${uid}`);
    folder.parent = parent;
  }

  // The shared folder at the top of a folder's parent chain; null inside a cycle.
  sharedFolderOf(uid) {
    const seen = new Set();
    let folder = this.folders.get(uid);
    while (folder && folder.parent !== null && !seen.has(folder.uid)) {
      seen.add(folder.uid);
      folder = this.folders.get(folder.parent);
    }
    return folder && folder.parent === null ? folder : null;
  }

  sharedFolderKey(folder) {
    if (folder.corrupt === 'key') return encrypted(randomKey(), folder.key);
    return keptSeal(folder, 'key', this.appKey, folder.key, () => encrypted(this.appKey, folder.key));
  }

  fileObject(file, recordKey, host) {
    return {
      fileUid: file.uid,
      fileKey: keptSeal(file, 'key', recordKey, file.key, () => encrypted(recordKey, file.key)),
      data: keptSeal(file, 'data', file.key, file.metadata, () => encrypted(file.key, JSON.stringify(file.metadata))),
      url: `https://${host}/files/${file.uid}`,
      thumbnailUrl: `https://${host}/files/${file.uid}/thumbnail`,
    };
  }

  recordObject(record, wrappingKey, { links, host }) {
    const object = {
      recordUid: record.uid,
      recordKey: record.corrupt === 'key'
        ? encrypted(randomKey(), record.key)
        : keptSeal(record, 'key', wrappingKey, record.key, () => encrypted(wrappingKey, record.key)),
      data: record.corrupt === 'data'
        ? encrypted(randomKey(), JSON.stringify(record.data))
        : keptSeal(record, 'data', record.key, record.data, () => encrypted(record.key, JSON.stringify(record.data))),
      revision: record.revision,
      isEditable: record.editable,
      files: record.files.map((uid) => this.fileObject(this.files.get(uid), record.key, host)),
    };
    if (record.folder !== null && this.folders.get(record.folder).parent !== null) object.innerFolderUid = record.folder;
    if (links) object.links = record.links.map(linkObject);
    return object;
  }

  // The answer to a record fetch: direct records, then shared folders with
  // the records filed in them or in their sub-folders.
  secretsAnswer(payload, host) {
    const wanted = payload.requestedRecords;
    const folderFilter = payload.requestedFolders;
    const options = { links: payload.requestLinks === true, host };
    const pick = (record) => !wanted || wanted.includes(record.uid);

    const records = [];
    const byShared = new Map();
    for (const record of this.records.values()) {
      if (!pick(record)) continue;
      if (record.folder === null) {
        if (!folderFilter) records.push(this.recordObject(record, this.appKey, options));
        continue;
      }
      const shared = this.sharedFolderOf(record.folder);
      if (!shared) continue;
      if (folderFilter && !folderFilter.includes(shared.uid) && !folderFilter.includes(record.folder)) continue;
      if (!byShared.has(shared.uid)) byShared.set(shared.uid, []);
      byShared.get(shared.uid).push(this.recordObject(record, shared.key, options));
    }
    const folders = [];
    for (const folder of this.folders.values()) {
      if (folder.parent !== null) continue;
      const inFolder = byShared.get(folder.uid);
      if (!inFolder && (wanted || folderFilter)) continue;
      folders.push({ folderUid: folder.uid, folderKey: this.sharedFolderKey(folder), records: inFolder ?? [] });
    }
    const appData = this.appDataText ?? JSON.stringify({ title: this.title, app_type: this.appType });
    return {
      appData: b64url(gcmSeal(this.appDataCorrupt ? randomKey() : this.appKey, Buffer.from(appData))),
      records,
      folders,
      expiresOn: Date.now() + 3600 * 1000,
    };
  }

  // Every folder the application sees: shared folders (key under the
  // application key) and sub-folders (key under their shared folder's key).
  foldersAnswer() {
    const objects = [];
    for (const folder of this.folders.values()) {
      const object = { folderUid: folder.uid };
      if (folder.parent === null) {
        object.folderKey = this.sharedFolderKey(folder);
      } else {
        // Inside a parent cycle no shared folder's key applies.
        const shared = this.sharedFolderOf(folder.uid);
        object.folderKey = b64urlPadded(cbcSeal(shared ? shared.key : randomKey(), folder.key));
        object.parent = folder.parent;
      }
      if (folder.data) object.data = b64urlPadded(cbcSeal(folder.key, Buffer.from(JSON.stringify({ name: folder.name }))));
      objects.push(object);
    }
    const shared = objects.filter((o) => o.parent === undefined);
    const sub = objects.filter((o) => o.parent !== undefined);
    return { folders: this.subFoldersFirst ? [...sub, ...shared] : [...shared, ...sub] };
  }

  // The shared folder `uid`, which the application may write to.
  writableShared(uid) {
    const folder = this.folders.get(uid);
    if (!folder || folder.parent !== null) throw new Refusal(404, 'not_found', `No shared folder ${uid}`);
    if (!folder.editable) throw new Refusal(403, 'access_denied', `The folder ${uid} is not editable`);
    return folder;
  }

  write(name, payload, host) {
    switch (name) {
      case 'create_secret':
        return this.createSecret(payload);
      case 'update_secret':
        return this.updateSecret(payload);
      case 'delete_secret':
        return this.deleteSecret(payload);
      case 'create_folder':
        return this.createFolder(payload);
      case 'add_file':
        return this.addFileRequest(payload, host);
      default:
        throw new Refusal(501, 'not_supported', `${name} is not served by this stand-in`);
    }
  }

  // Opens the record key both as the application owner and as the folder
  // holder; the two copies must agree.
  createSecret(p) {
    const shared = this.writableShared(p.folderUid);
    if (p.subFolderUid !== undefined) {
      const sub = this.folders.get(p.subFolderUid);
      if (!sub || sub.parent === null || this.sharedFolderOf(sub.uid) !== shared) {
        throw new Refusal(400, 'bad_request', `${p.subFolderUid} does not lie below ${shared.uid}`);
      }
    }
    if (!fromUrlUnpadded(p.recordUid) || fromUrlUnpadded(p.recordUid).length !== 16) {
      throw new Refusal(400, 'bad_request', 'recordUid is not 16 bytes in URL-safe base64');
    }
    if (this.records.has(p.recordUid)) throw new Refusal(409, 'conflict', 'The record exists');
    const asOwner = openSealed(this.owner.d, fromStandardPadded(p.recordKey) ?? Buffer.alloc(0));
    const asHolder = gcmOpen(shared.key, fromStandardPadded(p.folderKey) ?? Buffer.alloc(0));
    if (!asOwner || !asHolder || asOwner.length !== 32) throw new Refusal(400, 'bad_request', 'The record key does not open');
    if (!asOwner.equals(asHolder)) throw new Refusal(400, 'bad_request', 'The two copies of the record key differ');
    const data = openJson(gcmOpen(asOwner, fromStandardPadded(p.data) ?? Buffer.alloc(0)), 'data');
    const record = {
      uid: p.recordUid, key: asOwner, data, revision: 1, editable: true, folder: p.subFolderUid ?? shared.uid,
      links: [], files: [], corrupt: null, keys_agree: true, transactions: [],
    };
    this.records.set(record.uid, record);
    return null;
  }

  updateSecret(p) {
    const record = this.records.get(p.recordUid);
    if (!record) throw new Refusal(404, 'not_found', `No record ${p.recordUid}`);
    const folder = record.folder === null ? null : this.folders.get(record.folder);
    if (!record.editable || (folder && !folder.editable)) throw new Refusal(403, 'access_denied', 'The record is not editable');
    record.data = openJson(gcmOpen(record.key, fromUrlUnpadded(p.data) ?? Buffer.alloc(0)), 'data');
    for (const uid of p.links2Remove ?? []) {
      record.files = record.files.filter((f) => f !== uid);
      record.links = record.links.filter((l) => l.recordUid !== uid);
    }
    (record.transactions ??= []).push(p.transactionType ?? null);
    record.revision += 1;
    return null;
  }

  deleteSecret(p) {
    const records = p.recordUids.map((uid) => {
      const record = this.records.get(uid);
      if (!record) return { recordUid: uid, responseCode: 'not_found' };
      if (!record.editable) return { recordUid: uid, responseCode: 'access_denied', errorMessage: 'not editable' };
      this.records.delete(uid);
      return { recordUid: uid, responseCode: 'ok' };
    });
    return { records };
  }

  createFolder(p) {
    if (this.createFolderRefusal) throw new Refusal(400, 'bad_request', this.createFolderRefusal);
    const shared = this.writableShared(p.sharedFolderUid);
    const parent = p.parentUid === '' ? shared : this.folders.get(p.parentUid);
    if (!parent || (parent !== shared && this.sharedFolderOf(parent.uid) !== shared)) {
      throw new Refusal(400, 'bad_request', `${p.parentUid} does not lie below ${shared.uid}`);
    }
    if (!fromUrlUnpadded(p.folderUid) || this.folders.has(p.folderUid)) throw new Refusal(400, 'bad_request', 'bad folderUid');
    const key = cbcOpen(shared.key, fromUrlUnpadded(p.sharedFolderKey) ?? Buffer.alloc(0));
    if (!key || key.length !== 32) throw new Refusal(400, 'bad_request', 'sharedFolderKey does not open to 32 bytes');
    const plain = cbcOpen(key, fromUrlUnpadded(p.data) ?? Buffer.alloc(0));
    const data = openJson(plain, 'data');
    if (typeof data?.name !== 'string') throw new Refusal(400, 'bad_request', 'data holds no name');
    const folder = {
      uid: p.folderUid, key, name: data.name, parent: parent.uid, editable: true, corrupt: null, data: true,
      data_text: plain.toString('utf8'),
    };
    this.folders.set(folder.uid, folder);
    return null;
  }

  // "add_file": opens the file record key as owner and as holder of the owner
  // record, replaces the owner record's data and hands out an upload slot.
  addFileRequest(p, host) {
    const owner = this.records.get(p.ownerRecordUid);
    if (!owner) throw new Refusal(404, 'not_found', `No record ${p.ownerRecordUid}`);
    const folder = owner.folder === null ? null : this.folders.get(owner.folder);
    if (!owner.editable || (folder && !folder.editable)) throw new Refusal(403, 'access_denied', 'The record is not editable');
    const asOwner = openSealed(this.owner.d, fromStandardPadded(p.fileRecordKey) ?? Buffer.alloc(0));
    const asLink = gcmOpen(owner.key, fromStandardPadded(p.linkKey) ?? Buffer.alloc(0));
    if (!asOwner || !asLink || !asOwner.equals(asLink)) throw new Refusal(400, 'bad_request', 'The file record key copies differ');
    const metadata = openJson(gcmOpen(asOwner, fromUrlUnpadded(p.fileRecordData) ?? Buffer.alloc(0)), 'fileRecordData');
    owner.data = openJson(gcmOpen(owner.key, fromUrlUnpadded(p.ownerRecordData) ?? Buffer.alloc(0)), 'ownerRecordData');
    owner.revision += 1;
    const token = newUid();
    const parameters = { key: `files/${p.fileRecordUid}`, policy: newUid(), signature: newUid() };
    this.uploads.set(token, { fileUid: p.fileRecordUid, key: asOwner, metadata, fileSize: p.fileSize, parameters, owner: owner.uid });
    return { url: `https://${host}/upload/${token}`, parameters: JSON.stringify(parameters), success_status_code: 204 };
  }

  completeUpload(token, content) {
    const slot = this.uploads.get(token);
    this.uploads.delete(token);
    this.files.set(slot.fileUid, { uid: slot.fileUid, key: slot.key, metadata: slot.metadata, content, record: slot.owner });
    this.records.get(slot.owner)?.files.push(slot.fileUid);
    return slot.fileUid;
  }

  dump() {
    const key = (bytes) => b64(bytes);
    return {
      app_id: this.id,
      title: this.title,
      app_type: this.appType,
      app_key: key(this.appKey),
      owner_public_key: key(this.owner.point),
      folders: [...this.folders.values()].map((f) => ({
        uid: f.uid, name: f.name, parent: f.parent, editable: f.editable, corrupt: f.corrupt, key: key(f.key),
        data_text: f.data_text ?? null,
      })),
      records: [...this.records.values()].map((r) => ({
        uid: r.uid,
        corrupt: r.corrupt,
        folder: r.folder,
        data: r.data,
        revision: r.revision,
        editable: r.editable,
        links: r.links,
        key: key(r.key),
        keys_agree: r.keys_agree ?? null,
        transactions: r.transactions ?? [],
        files: r.files.map((uid) => {
          const f = this.files.get(uid);
          return { uid, metadata: f.metadata, content_base64: key(f.content), key: key(f.key) };
        }),
      })),
    };
  }
}
