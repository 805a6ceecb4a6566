// The plain-HTTP control channel through which tests shape the stand-in and
// read what it saw. Every answer is JSON; errors are {"error": text} with 400
// or 404.
//
//   POST   /reset                              forget every application
//   POST   /apps                               {title?, app_type?} -> {app_id}
//   POST   /apps/{app}/tokens                  {region?} -> {token, secret, client_id}
//   POST   /apps/{app}/folders                 {name, parent?, editable?} -> {folder_uid}
//   POST   /apps/{app}/folders/{uid}/parent    {parent}: moves a folder, cycles allowed
//   POST   /apps/{app}/records                 {data, folder?, editable?, revision?, links?, corrupt?} -> {record_uid}
//   POST   /apps/{app}/records/{uid}/files     {name, title?, type?, content_base64} -> {file_uid}
//   POST   /apps/{app}/faults                  {faults?, accepted_key_ids?, key_error_form?, sub_folders_first?}
//   DELETE /apps/{app}/faults                  drops the pending faults
//   GET    /apps/{app}/log                     {requests: [...]}: what the service saw, payloads decrypted
//   GET    /apps/{app}/dump                    the application's vault in clear, with its tokens
//   GET    /unmatched-log                      requests that named no known client
//   GET    /proxy-log                          CONNECT attempts with their verdicts
//
// A fault is {endpoint ("*" for all, "download" for attachments), count (a
// number or "always"), type, ...}: "answer" {status, body, content_type?,
// headers?}, "hang", "drop", "garbage" {length?}, "empty", "patch" {set?,
// remove?}.

import { App } from './vault.mjs';

const FAULT_TYPES = new Set(['answer', 'hang', 'drop', 'garbage', 'empty', 'patch']);

function checkFault(fault) {
  if (fault === null || typeof fault !== 'object') throw new Error('a fault is an object');
  if (!FAULT_TYPES.has(fault.type)) throw new Error(`unknown fault type ${fault.type}`);
  const count = fault.count ?? 1;
  if (count !== 'always' && !(Number.isInteger(count) && count > 0)) throw new Error('count is a positive integer or "always"');
  if (fault.type === 'answer' && !Number.isInteger(fault.status)) throw new Error('an answer fault needs a status');
  return { endpoint: '*', ...fault, count };
}

export function controlHandler(service, proxyLog) {
  return (req, res, body) => {
    const reply = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      const input = body.length ? JSON.parse(body.toString('utf8')) : {};
      const parts = new URL(req.url, 'http://control').pathname.split('/').filter(Boolean);
      const route = `${req.method} /${parts.map((p, i) => (i === 1 || i === 3 ? ':' : p)).join('/')}`;
      const app = parts[0] === 'apps' && parts[1] ? service.apps.get(parts[1]) : null;
      if (parts[0] === 'apps' && parts[1] && !app) return reply(404, { error: `no application ${parts[1]}` });

      switch (route) {
        case 'POST /reset':
          service.reset();
          return reply(200, { ok: true });
        case 'POST /apps': {
          const created = new App(input);
          service.apps.set(created.id, created);
          return reply(200, { app_id: created.id });
        }
        case 'POST /apps/:/tokens':
          return reply(200, service.issueToken(app, input.region ?? 'US'));
        case 'POST /apps/:/folders':
          return reply(200, { folder_uid: app.addFolder(input).uid });
        case 'POST /apps/:/folders/:/parent':
          app.setParent(parts[3], input.parent ?? null);
          return reply(200, { ok: true });
        case 'POST /apps/:/records':
          return reply(200, { record_uid: app.addRecord(input).uid });
        case 'POST /apps/:/records/:/files': {
          const file = app.addFile(parts[3], input);
          service.files.set(file.uid, app);
          return reply(200, { file_uid: file.uid, url_path: `/files/${file.uid}` });
        }
        case 'POST /apps/:/faults': {
          const faults = (input.faults ?? []).map(checkFault);
          if ('accepted_key_ids' in input) app.acceptedKeyIds = input.accepted_key_ids;
          if ('key_error_form' in input) app.keyErrorForm = input.key_error_form;
          if ('sub_folders_first' in input) app.subFoldersFirst = input.sub_folders_first === true;
          app.faults.push(...faults);
          return reply(200, { ok: true });
        }
        case 'DELETE /apps/:/faults':
          app.faults = [];
          return reply(200, { ok: true });
        case 'GET /apps/:/log':
          return reply(200, { requests: app.log });
        case 'GET /apps/:/dump':
          return reply(200, { ...app.dump(), tokens: service.tokenState(app) });
        case 'GET /unmatched-log':
          return reply(200, { requests: service.unmatched });
        case 'GET /proxy-log':
          return reply(200, { attempts: proxyLog });
        default:
          return reply(404, { error: `no route ${req.method} ${req.url}` });
      }
    } catch (error) {
      return reply(400, { error: error.message });
    }
  };
}
