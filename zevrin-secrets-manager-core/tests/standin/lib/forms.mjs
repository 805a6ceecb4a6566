// The JSON forms the client must send, written from the protocol description:
// member order per request, two request kinds indented by four spaces, the
// others compact.

const GET = ['publicKey', 'requestedRecords', 'requestedFolders', 'requestLinks'];

// name -> [members after clientVersion and clientId, optional members, indented]
export const REQUESTS = {
  get_secret: { members: GET, optional: [], indented: true },
  get_folders: { members: GET, optional: [], indented: true },
  create_secret: {
    members: ['recordUid', 'recordKey', 'folderUid', 'folderKey', 'data', 'subFolderUid'],
    optional: ['subFolderUid'],
    indented: false,
  },
  update_secret: {
    members: ['recordUid', 'revision', 'data', 'transactionType', 'links2Remove'],
    optional: ['transactionType', 'links2Remove'],
    indented: false,
  },
  delete_secret: { members: ['recordUids'], optional: [], indented: false },
  create_folder: {
    members: ['folderUid', 'sharedFolderUid', 'sharedFolderKey', 'data', 'parentUid'],
    optional: [],
    indented: true,
  },
  add_file: {
    members: ['fileRecordUid', 'fileRecordKey', 'fileRecordData', 'ownerRecordUid', 'ownerRecordData', 'linkKey', 'fileSize'],
    optional: [],
    indented: false,
  },
};

// Four spaces per level; one member or element per line; an empty array still
// spans two lines; no line feed after the last bracket.
export function formatIndented(value, level = 0) {
  const closing = ' '.repeat(4 * level);
  const inner = ' '.repeat(4 * (level + 1));
  if (Array.isArray(value)) {
    const lines = value.map((element) => inner + formatIndented(element, level + 1));
    return `[\n${lines.join(',\n')}${lines.length ? '\n' : ''}${closing}]`;
  }
  if (value !== null && typeof value === 'object') {
    const lines = Object.entries(value).map(([k, v]) => `${inner}${JSON.stringify(k)}: ${formatIndented(v, level + 1)}`);
    return `{\n${lines.join(',\n')}${lines.length ? '\n' : ''}${closing}}`;
  }
  return JSON.stringify(value);
}

const isText = (v) => typeof v === 'string';
const isTextList = (v) => Array.isArray(v) && v.every(isText);

const TYPES = {
  publicKey: (v) => v === null || isText(v),
  requestedRecords: (v) => v === null || isTextList(v),
  requestedFolders: (v) => v === null || isTextList(v),
  requestLinks: (v) => v === null || typeof v === 'boolean',
  revision: Number.isInteger,
  fileSize: Number.isInteger,
  recordUids: isTextList,
  links2Remove: isTextList,
  transactionType: (v) => v === '' || v === 'general' || v === 'rotation',
};

// The payload object, or {error} naming the first departure from the form.
export function checkForm(name, text) {
  const form = REQUESTS[name];
  let payload;
  try {
    payload = JSON.parse(text);
  } catch (e) {
    return { error: `payload is not JSON: ${e.message}` };
  }
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return { error: 'payload is not a JSON object' };

  const keys = Object.keys(payload);
  const expected = ['clientVersion', 'clientId', ...form.members.filter((m) => !form.optional.includes(m) || m in payload)];
  if (keys.join(',') !== expected.join(',')) return { error: `members ${keys.join(',')} where ${expected.join(',')} belong` };
  for (const key of keys) {
    const check = TYPES[key] ?? isText;
    if (!check(payload[key])) return { error: `member ${key} has the wrong type` };
  }
  const canonical = form.indented ? formatIndented(payload) : JSON.stringify(payload);
  if (text !== canonical) return { error: form.indented ? 'payload is not indented by four spaces' : 'payload is not compact JSON' };
  return { payload };
}
