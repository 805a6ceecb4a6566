import { describe, expect, it } from 'vitest';
import { chosenFolder, onlyNested, progressSuffix, readFolders, readStorageConfig, reportLine, type FolderCandidate } from './rules';

const classic = (uid: string): FolderCandidate => ({ folderUid: uid, name: uid, nested: false });
const nested = (uid: string): FolderCandidate => ({ folderUid: uid, name: uid, nested: true });

describe('storage folder choice', () => {
  it.each([
    { what: 'a lone usable folder is chosen', folders: [classic('f1')], current: '', chosen: 'f1', warn: false },
    { what: 'a lone nested folder is not', folders: [nested('d1')], current: '', chosen: '', warn: true },
    { what: 'two folders wait for the user', folders: [classic('f1'), classic('f2')], current: '', chosen: '', warn: false },
    { what: 'a refresh keeps a chosen folder still offered', folders: [classic('f1'), classic('f2')], current: 'f2', chosen: 'f2', warn: false },
    { what: 'a chosen folder that went is dropped', folders: [classic('f1'), classic('f3')], current: 'f2', chosen: '', warn: false },
    { what: 'a chosen folder now nested is dropped', folders: [nested('f2'), classic('f1')], current: 'f2', chosen: '', warn: false },
    { what: 'only nested folders warn', folders: [nested('d1'), nested('d2')], current: '', chosen: '', warn: true },
    { what: 'no folders neither choose nor warn', folders: [], current: '', chosen: '', warn: false },
  ])('$what', ({ folders, current, chosen, warn }) => {
    expect(chosenFolder(folders, current)).toBe(chosen);
    expect(onlyNested(folders)).toBe(warn);
  });

  it('reads the nested kind from is_zevrin_drive and skips entries without a uid', () => {
    expect(readFolders([{ folder_uid: 'a', name: 'A', is_zevrin_drive: true }, { name: 'no uid' }, { folder_uid: 'b', name: 'B' }])).toEqual([
      { folderUid: 'a', name: 'A', nested: true },
      { folderUid: 'b', name: 'B', nested: false },
    ]);
  });
});

describe('sync progress and report', () => {
  it.each([
    { progress: { inProgress: true, completed: 3, total: 12 }, suffix: ' 3 of 12' },
    { progress: { inProgress: true, completed: 0, total: 0 }, suffix: '' },
    { progress: { inProgress: false, completed: 12, total: 12 }, suffix: '' },
    { progress: null, suffix: '' },
  ])('progress $progress gives "$suffix"', ({ progress, suffix }) => {
    expect(progressSuffix(progress)).toBe(suffix);
  });

  it.each([
    { errors: [], line: 'Last sync: pushed 2, updated 1, deleted 0' },
    { errors: ['x'], line: 'Last sync: pushed 2, updated 1, deleted 0 · 1 warning' },
    { errors: ['x', 'y'], line: 'Last sync: pushed 2, updated 1, deleted 0 · 2 warnings' },
  ])('report with $errors.length errors', ({ errors, line }) => {
    expect(reportLine({ pushed: 2, updated: 1, deleted: 0, errors })).toBe(line);
  });

  it('null or a body without a vault is no configuration', () => {
    expect(readStorageConfig(null)).toBeNull();
    expect(readStorageConfig({})).toBeNull();
    expect(readStorageConfig({ vault_id: 'V', vault_name: 'Eng', folder_uid: 'F' })).toMatchObject({ recordTypeDefault: 'database_credentials', lastSyncReport: null });
  });
});
