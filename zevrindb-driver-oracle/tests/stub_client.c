/* A stand-in for the Oracle client library, for tests only: it exports the
 * OCI entry points thick mode calls, with the signatures of Oracle's public
 * reference, and behaves as a scenario file says.
 *
 * ZEVRINDB_OIC_FAKE_SCENARIO names the scenario, one rule a line:
 *   init fail                      the environment cannot be created
 *   password TEXT                  the password logons are checked against
 *   logon PREFIX ok                a connect string starting with PREFIX
 *   logon PREFIX ora CODE TEXT       ("*" for any) logs on, fails with ORA-CODE,
 *   logon PREFIX sleep MS            or logs on after MS milliseconds
 *   schema row TEXT | schema none | schema null
 *   schema fail CODE TEXT          the schema query fails
 *   schema fetchfail CODE TEXT     its fetch fails
 *   query PREFIX ora CODE TEXT     a statement starting with PREFIX fails,
 *   query PREFIX block               blocks until OCIBreak (then ORA-01013),
 *   query PREFIX row TEXT            answers one row of one column,
 *   query PREFIX count N             or reports N affected rows
 * The file is read again at each logon. Without a scenario every logon
 * succeeds, the schema query has no row and other queries answer no rows.
 *
 * ZEVRINDB_OIC_FAKE_RECORD names a file that gets one line per call:
 * "logon user=U password=match|mismatch|unchecked string=S", "logon-end
 * string=S", "logoff", "execute SQL", "fetch", "commit", "blocked", "break",
 * "broken". Never the password. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int32_t sword;
typedef int32_t sb4;
typedef uint32_t ub4;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef unsigned char text;

#define OK 0
#define NO_DATA 100
#define FAILED (-1)
#define MAX_RULES 32
#define LINE 1024

int zevrindb_oic_stub_marker(void) { return 1; }

struct rule {
  char prefix[LINE];
  char action[16];
  long number;
  char message[LINE];
};

static struct {
  int init_fail;
  int has_password;
  char password[LINE];
  struct rule logons[MAX_RULES];
  int logon_count;
  char schema_action[16];
  long schema_code;
  char schema_text[LINE];
  struct rule queries[MAX_RULES];
  int query_count;
} scenario;

static pthread_once_t loaded = PTHREAD_ONCE_INIT;
static pthread_mutex_t break_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t break_signal = PTHREAD_COND_INITIALIZER;
static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;

struct error_handle {
  int code;
  char message[LINE];
};
struct service {
  char connect_string[LINE];
  int blocked; /* statements waiting for a break; guarded by break_lock */
  int broken;  /* guarded by break_lock */
};
struct statement {
  const struct rule* rule;
  struct service* svc;
  int schema;
  int fetched;
  void* buffer;
  sb4 size;
  sb2* indicator;
  ub2* length;
};

static void record(const char* format, const char* a, const char* b, const char* c) {
  const char* path = getenv("ZEVRINDB_OIC_FAKE_RECORD");
  if (path == NULL) return;
  pthread_mutex_lock(&record_lock);
  FILE* f = fopen(path, "a");
  if (f != NULL) {
    fprintf(f, format, a, b, c);
    fputc('\n', f);
    fclose(f);
  }
  pthread_mutex_unlock(&record_lock);
}

static void chomp(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
}

/* "CODE TEXT" into number and message. */
static void code_and_text(const char* rest, long* code, char* message) {
  char* end = NULL;
  *code = strtol(rest, &end, 10);
  while (*end == ' ') ++end;
  snprintf(message, LINE, "%s", end);
}

static int parse_rule(char* rest, struct rule* r) {
  char* space = strchr(rest, ' ');
  if (space == NULL) return 0;
  *space = '\0';
  snprintf(r->prefix, LINE, "%s", rest);
  rest = space + 1;
  space = strchr(rest, ' ');
  if (space != NULL) *space = '\0';
  snprintf(r->action, sizeof r->action, "%s", rest);
  if (space == NULL) return 1;
  if (strcmp(r->action, "row") == 0) {
    snprintf(r->message, LINE, "%s", space + 1);
  } else {
    code_and_text(space + 1, &r->number, r->message);
  }
  return 1;
}

static void load_scenario(void) {
  int init_fail = scenario.init_fail;
  memset(&scenario, 0, sizeof scenario);
  scenario.init_fail = init_fail;
  strcpy(scenario.schema_action, "none");
  const char* path = getenv("ZEVRINDB_OIC_FAKE_SCENARIO");
  if (path == NULL) return;
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  char line[LINE * 2];
  while (fgets(line, sizeof line, f) != NULL) {
    chomp(line);
    if (strcmp(line, "init fail") == 0) {
      scenario.init_fail = 1;
    } else if (strncmp(line, "password ", 9) == 0) {
      scenario.has_password = 1;
      snprintf(scenario.password, LINE, "%s", line + 9);
    } else if (strncmp(line, "logon ", 6) == 0 && scenario.logon_count < MAX_RULES) {
      scenario.logon_count += parse_rule(line + 6, &scenario.logons[scenario.logon_count]);
    } else if (strncmp(line, "query ", 6) == 0 && scenario.query_count < MAX_RULES) {
      scenario.query_count += parse_rule(line + 6, &scenario.queries[scenario.query_count]);
    } else if (strncmp(line, "schema ", 7) == 0) {
      char* rest = line + 7;
      char* space = strchr(rest, ' ');
      if (space != NULL) *space = '\0';
      snprintf(scenario.schema_action, sizeof scenario.schema_action, "%s", rest);
      if (space == NULL) continue;
      if (strcmp(rest, "row") == 0) {
        snprintf(scenario.schema_text, LINE, "%s", space + 1);
      } else {
        code_and_text(space + 1, &scenario.schema_code, scenario.schema_text);
      }
    }
  }
  fclose(f);
}

static sword fail(void* err, long code, const char* message) {
  struct error_handle* e = (struct error_handle*)err;
  if (e != NULL) {
    e->code = (int)code;
    snprintf(e->message, LINE, "ORA-%05ld: %s", code, message);
  }
  return FAILED;
}

static void copy_text(char* out, const text* in, ub4 len) {
  if (len >= LINE) len = LINE - 1;
  memcpy(out, in, len);
  out[len] = '\0';
}

sword OCIEnvNlsCreate(void** env, ub4 mode, void* ctx, void* (*m)(void*, size_t), void* (*r)(void*, void*, size_t),
                      void (*f)(void*, void*), size_t extra, void** usrmem, ub2 charset, ub2 ncharset) {
  (void)mode, (void)ctx, (void)m, (void)r, (void)f, (void)extra, (void)usrmem, (void)charset, (void)ncharset;
  pthread_once(&loaded, load_scenario);
  if (scenario.init_fail) {
    record("env fail", "", "", "");
    *env = NULL;
    return FAILED;
  }
  static int the_env;
  *env = &the_env;
  return OK;
}

sword OCIHandleAlloc(const void* parent, void** handle, ub4 type, size_t extra, void** usrmem) {
  (void)parent, (void)extra, (void)usrmem;
  *handle = type == 2 ? calloc(1, sizeof(struct error_handle)) : NULL;
  return *handle != NULL ? OK : FAILED;
}

sword OCIHandleFree(void* handle, ub4 type) {
  (void)type;
  free(handle);
  return OK;
}

sword OCIErrorGet(void* handle, ub4 record_no, text* sqlstate, sb4* code, text* buf, ub4 size, ub4 type) {
  (void)sqlstate, (void)type;
  const struct error_handle* e = (const struct error_handle*)handle;
  if (record_no != 1 || e == NULL || e->code == 0) return NO_DATA;
  *code = e->code;
  snprintf((char*)buf, size, "%s\n", e->message);
  return OK;
}

sword OCILogon2(void* env, void* err, void** svc, const text* user, ub4 user_len, const text* password,
                ub4 password_len, const text* dbname, ub4 dbname_len, ub4 mode) {
  (void)env, (void)mode;
  load_scenario();
  char user_text[LINE], string[LINE], given[LINE];
  copy_text(user_text, user, user_len);
  copy_text(string, dbname, dbname_len);
  copy_text(given, password, password_len);
  const char* check = !scenario.has_password ? "unchecked" : strcmp(given, scenario.password) == 0 ? "match" : "mismatch";
  memset(given, 0, sizeof given);
  record("logon user=%s password=%s string=%s", user_text, check, string);
  for (int i = 0; i < scenario.logon_count; ++i) {
    const struct rule* r = &scenario.logons[i];
    if (strcmp(r->prefix, "*") != 0 && strncmp(string, r->prefix, strlen(r->prefix)) != 0) continue;
    if (strcmp(r->action, "ora") == 0) return fail(err, r->number, r->message);
    if (strcmp(r->action, "sleep") == 0) {
      struct timespec pause = {r->number / 1000, (r->number % 1000) * 1000000L};
      nanosleep(&pause, NULL);
      record("logon-end string=%s", string, "", "");
    }
    break;
  }
  struct service* s = calloc(1, sizeof *s);
  snprintf(s->connect_string, LINE, "%s", string);
  *svc = s;
  return OK;
}

sword OCILogoff(void* svc, void* err) {
  (void)err;
  record("logoff", "", "", "");
  free(svc);
  return OK;
}

sword OCIStmtPrepare2(void* svc, void** stmt, void* err, const text* sql, ub4 sql_len, const text* key, ub4 key_len,
                      ub4 language, ub4 mode) {
  (void)svc, (void)err, (void)key, (void)key_len, (void)language, (void)mode;
  char sql_text[LINE];
  copy_text(sql_text, sql, sql_len);
  struct statement* s = calloc(1, sizeof *s);
  s->svc = (struct service*)svc;
  s->schema = strstr(sql_text, "CURRENT_SCHEMA") != NULL;
  for (int i = 0; i < scenario.query_count; ++i) {
    if (strncmp(sql_text, scenario.queries[i].prefix, strlen(scenario.queries[i].prefix)) == 0) {
      s->rule = &scenario.queries[i];
      break;
    }
  }
  record("execute %s", sql_text, "", "");
  *stmt = s;
  return OK;
}

sword OCIStmtExecute(void* svc, void* stmt, void* err, ub4 iters, ub4 rowoff, const void* snap_in, void* snap_out,
                     ub4 mode) {
  (void)svc, (void)iters, (void)rowoff, (void)snap_in, (void)snap_out, (void)mode;
  const struct statement* s = (const struct statement*)stmt;
  if (s->schema && strcmp(scenario.schema_action, "fail") == 0) {
    return fail(err, scenario.schema_code, scenario.schema_text);
  }
  if (s->rule != NULL && strcmp(s->rule->action, "ora") == 0) return fail(err, s->rule->number, s->rule->message);
  if (s->rule != NULL && strcmp(s->rule->action, "block") == 0) {
    pthread_mutex_lock(&break_lock);
    s->svc->blocked++;
    record("blocked", "", "", "");
    while (!s->svc->broken) pthread_cond_wait(&break_signal, &break_lock);
    s->svc->broken = 0;
    s->svc->blocked--;
    pthread_mutex_unlock(&break_lock);
    record("broken", "", "", "");
    return fail(err, 1013, "user requested cancel of current operation");
  }
  return OK;
}

sword OCIStmtRelease(void* stmt, void* err, const text* key, ub4 key_len, ub4 mode) {
  (void)err, (void)key, (void)key_len, (void)mode;
  free(stmt);
  return OK;
}

sword OCIAttrGet(const void* handle, ub4 handle_type, void* value, ub4* size, ub4 attr, void* err) {
  (void)handle, (void)handle_type, (void)size, (void)err;
  if (attr == 9) {
    const struct statement* s = (const struct statement*)handle;
    *(ub4*)value = s->rule != NULL && strcmp(s->rule->action, "count") == 0 ? (ub4)s->rule->number : 0;
    return OK;
  }
  if (attr != 18) return FAILED;
  *(ub4*)value = 1;
  return OK;
}

sword OCIDefineByPos(void* stmt, void** define, void* err, ub4 position, void* value, sb4 value_size, ub2 type,
                     void* indicator, ub2* length, ub2* rcode, ub4 mode) {
  (void)err, (void)type, (void)rcode, (void)mode;
  struct statement* s = (struct statement*)stmt;
  if (position != 1) return FAILED;
  s->buffer = value;
  s->size = value_size;
  s->indicator = (sb2*)indicator;
  s->length = length;
  *define = s;
  return OK;
}

sword OCIStmtFetch2(void* stmt, void* err, ub4 rows, ub2 orientation, sb4 offset, ub4 mode) {
  (void)rows, (void)orientation, (void)offset, (void)mode;
  struct statement* s = (struct statement*)stmt;
  record("fetch", "", "", "");
  if (s->rule != NULL && strcmp(s->rule->action, "row") == 0 && !s->fetched) {
    s->fetched = 1;
    snprintf((char*)s->buffer, (size_t)s->size, "%s", s->rule->message);
    *s->indicator = 0;
    *s->length = (ub2)strlen((char*)s->buffer);
    return OK;
  }
  if (!s->schema || s->fetched || strcmp(scenario.schema_action, "none") == 0) return NO_DATA;
  if (strcmp(scenario.schema_action, "fetchfail") == 0) return fail(err, scenario.schema_code, scenario.schema_text);
  s->fetched = 1;
  if (strcmp(scenario.schema_action, "null") == 0) {
    *s->indicator = -1;
    return OK;
  }
  snprintf((char*)s->buffer, (size_t)s->size, "%s", scenario.schema_text);
  *s->indicator = 0;
  *s->length = (ub2)strlen((char*)s->buffer);
  return OK;
}

sword OCITransCommit(void* svc, void* err, ub4 flags) {
  (void)svc, (void)err, (void)flags;
  record("commit", "", "", "");
  return OK;
}

sword OCIBreak(void* handle, void* err) {
  (void)err;
  struct service* svc = (struct service*)handle;
  record("break", "", "", "");
  pthread_mutex_lock(&break_lock);
  /* A break with nothing running has no lasting effect. */
  if (svc->blocked > 0) svc->broken = 1;
  pthread_cond_broadcast(&break_signal);
  pthread_mutex_unlock(&break_lock);
  return OK;
}
