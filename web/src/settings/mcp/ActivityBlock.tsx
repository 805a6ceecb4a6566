// MCP activity: what paired clients did, how long it is kept and how full the log is.
import { activityClient, activityDetail, activityLabel, localDateTime, type ActivityEntry, type ActivityStatus, type McpSettings } from '../../mcp/rules';
import { ErrorLine } from '../../ui/ErrorLine';
import { ACTIVITY_LOAD_FAILED, fullText, RETENTION_DAYS, SIZE_LIMITS_MB, usingText } from './rules';

interface ActivityBlockProps {
  settings: McpSettings;
  entries: ActivityEntry[] | null;
  failed: boolean;
  status: ActivityStatus | null;
  error: string | null;
  limitNote: string | null;
  onClear(): void;
  onRefresh(): void;
  onLimit(patch: Partial<McpSettings>): void;
}

export function ActivityBlock({ settings, entries, failed, status, error, limitNote, onClear, onRefresh, onLimit }: ActivityBlockProps) {
  return (
    <div className="zdb-mcp-block" data-testid="mcp-activity">
      <h4>MCP activity</h4>
      <p className="zdb-muted">What paired clients have done in this install: pairings, queries, reconnects, revocations.</p>
      <div className="zdb-row">
        <button type="button" onClick={onClear}>
          Clear
        </button>
        <button type="button" onClick={onRefresh}>
          Refresh
        </button>
      </div>
      <ErrorLine message={error} />
      <div className="zdb-row">
        <label className="zdb-field">
          <span>Keep MCP activity for</span>
          <select value={settings.activity_retention_days} onChange={(e) => onLimit({ activity_retention_days: Number(e.target.value) })}>
            {RETENTION_DAYS.map((d) => (
              <option key={d} value={d}>
                {d} days
              </option>
            ))}
          </select>
        </label>
        <label className="zdb-field">
          <span>Maximum activity size</span>
          <select value={settings.activity_max_size_mb} onChange={(e) => onLimit({ activity_max_size_mb: Number(e.target.value) })}>
            {SIZE_LIMITS_MB.map((mb) => (
              <option key={mb} value={mb}>
                {mb} MB
              </option>
            ))}
          </select>
        </label>
      </div>
      <ErrorLine message={limitNote} />
      <p className="zdb-muted">
        Activity older than the retention period is deleted automatically; lowering the retention period deletes older activity immediately. When activity reaches the size limit,
        AI agent tool calls are blocked until you clear activity or choose a larger limit.
      </p>
      {status ? <p data-testid="mcp-activity-usage">{usingText(status.sizeBytes, status.limitBytes)}</p> : null}
      {status?.full ? <p className="zdb-warning">{fullText(status.limitBytes)}</p> : null}
      <p className="zdb-muted">Stored on this device. Query text is withheld when it may contain credentials.</p>
      {failed ? (
        <ErrorLine message={ACTIVITY_LOAD_FAILED} />
      ) : entries && entries.length === 0 ? (
        <p className="zdb-muted">No MCP activity yet. Events appear here when a client pairs, queries, reconnects, or is revoked.</p>
      ) : entries ? (
        <table className="zdb-mcp-table" data-testid="mcp-activity-table">
          <thead>
            <tr>
              <th>Event</th>
              <th>Client</th>
              <th>Time</th>
              <th>Status</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e, i) => {
              const who = activityClient(e);
              const detail = activityDetail(e);
              return (
                <tr key={`${e.timestamp}-${i}`}>
                  <td>
                    {activityLabel(e.action)}
                    {e.whileLocked ? (
                      <>
                        {' '}
                        <span className="zdb-badge">While locked</span>
                      </>
                    ) : null}
                    {detail ? (
                      <>
                        <br />
                        <small className="zdb-muted">{detail}</small>
                      </>
                    ) : null}
                  </td>
                  <td>
                    {who.main}
                    {who.sub ? (
                      <>
                        <br />
                        <small className="zdb-muted">{who.sub}</small>
                      </>
                    ) : null}
                  </td>
                  <td>{localDateTime(e.timestamp)}</td>
                  <td>{e.success ? 'OK' : 'Failed'}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
    </div>
  );
}
