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
 *   query PREFIX ora CODE TEXT     a statement starting with PREFIX (which
 *                                    ends before the first action word) fails,
 *   query PREFIX block               blocks until OCIBreak (then ORA-01013),
 *   query PREFIX row TEXT            answers one row of one column,
 *   query PREFIX count N             reports N affected rows,
 *   query PREFIX result R            or answers the result set R:
 *   column R NAME KIND SIZE PRECISION SCALE FRACTION LEADING [OWNER TYPE]
 *                                  a column of R (KIND: varchar2 nvarchar2
 *                                    char number float binary_double date
 *                                    timestamp timestamp_tz interval_ds raw
 *                                    long_raw clob nclob blob long object)
 *   row R V1|V2|...                a row of R, "\N" for NULL, "\n" a line feed, binary as hex
 *   repeat R N                     R's rows are served N times over
 *   fail R N CODE TEXT             fetch N (from 1) of R fails with ORA-CODE,
 *                                    or without an error record for CODE 0
 * The file is read again at each logon. Without a scenario every logon
 * succeeds, the schema query has no row and other queries answer no rows.
 *
 * ZEVRINDB_OIC_FAKE_RECORD names a file that gets one line per call:
 * "logon user=U password=match|mismatch|unchecked string=S", "logon-end
 * string=S", "logoff", "execute SQL", "bind N VALUE", "fetch", "commit", "blocked", "break",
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
typedef unsigned char ub1_t;

#define OK 0
#define NO_DATA 100
#define FAILED (-1)
#define MAX_RULES 32
#define LINE 1024
#define MAX_RESULTS 24
#define MAX_COLUMNS 32

int zevrindb_oic_stub_marker(void) { return 1; }

struct rule {
  char prefix[LINE];
  char action[16];
  long number;
  char message[LINE];
};

struct column {
  char name[64];
  ub2 type;
  ub1_t form;
  ub2 size;
  sb2 precision;
  signed char scale;
  ub1_t fraction;
  ub1_t leading;
  char owner[64];
  char type_name[64];
};
struct result {
  char name[64];
  struct column columns[MAX_COLUMNS];
  int column_count;
  char** rows;
  int row_count;
  long repeat;
  long fail_at;
  long fail_code;
  char fail_text[LINE];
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
  struct result results[MAX_RESULTS];
  int result_count;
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
  const struct result* result;
  long row; /* rows served so far */
  struct {
    void* buffer;
    int64_t size;
    ub2 type;
    sb2* indicator;
    ub4* length;
    ub2* rcode;
  } defines[MAX_COLUMNS];
  struct service* svc;
  int schema;
  int fetched;
  void* buffer;
  int64_t size;
  sb2* indicator;
  ub4* length;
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

/* "PREFIX ACTION [ARGUMENTS]": the prefix may hold blanks and ends before
 * the first action word. */
static int parse_rule(char* rest, struct rule* r) {
  static const char* const actions[] = {"ora", "block", "row", "count", "result", "ok", "sleep"};
  char* space = NULL;
  for (char* at = strchr(rest, ' '); at != NULL && space == NULL; at = strchr(at + 1, ' ')) {
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
      const size_t n = strlen(actions[i]);
      if (strncmp(at + 1, actions[i], n) == 0 && (at[1 + n] == ' ' || at[1 + n] == '\0')) space = at;
    }
  }
  if (space == NULL) return 0;
  *space = '\0';
  snprintf(r->prefix, LINE, "%s", rest);
  rest = space + 1;
  space = strchr(rest, ' ');
  if (space != NULL) *space = '\0';
  snprintf(r->action, sizeof r->action, "%s", rest);
  if (space == NULL) return 1;
  if (strcmp(r->action, "row") == 0 || strcmp(r->action, "result") == 0) {
    snprintf(r->message, LINE, "%s", space + 1);
  } else {
    code_and_text(space + 1, &r->number, r->message);
  }
  return 1;
}

static struct result* result_named(const char* name) {
  for (int i = 0; i < scenario.result_count; ++i) {
    if (strcmp(scenario.results[i].name, name) == 0) return &scenario.results[i];
  }
  if (scenario.result_count == MAX_RESULTS) return NULL;
  struct result* r = &scenario.results[scenario.result_count++];
  // name points into a query rule, never into the new result: both live in scenario, which is all GCC sees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  snprintf(r->name, sizeof r->name, "%s", name);
#pragma GCC diagnostic pop
  r->repeat = 1;
  return r;
}

static const struct {
  const char* kind;
  ub2 type;
  ub1_t form;
} kinds[] = {
    {"varchar2", 1, 1},       {"nvarchar2", 1, 2},       {"char", 96, 1},  {"number", 2, 0},
    {"float", 2, 0},          {"binary_double", 101, 0}, {"date", 12, 0},  {"timestamp", 187, 0},
    {"timestamp_tz", 188, 0}, {"interval_ds", 190, 0},   {"raw", 23, 0},   {"long_raw", 24, 0},
    {"clob", 112, 1},         {"nclob", 112, 2},         {"blob", 113, 0}, {"long", 8, 1},
    {"object", 108, 0},
};

/* "R NAME KIND SIZE PRECISION SCALE FRACTION LEADING [OWNER TYPE]" */
static void parse_column(const char* rest) {
  char result_name[64], name[64], kind[32], owner[64] = "", type_name[64] = "";
  int size = 0, precision = 0, scale = 0, fraction = 0, leading = 0;
  if (sscanf(rest, "%63s %63s %31s %d %d %d %d %d %63s %63s", result_name, name, kind, &size, &precision, &scale,
             &fraction, &leading, owner, type_name) < 8) {
    return;
  }
  struct result* r = result_named(result_name);
  if (r == NULL || r->column_count == MAX_COLUMNS) return;
  struct column* c = &r->columns[r->column_count++];
  snprintf(c->name, sizeof c->name, "%s", name);
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    if (strcmp(kinds[i].kind, kind) == 0) {
      c->type = kinds[i].type;
      c->form = kinds[i].form;
    }
  }
  c->size = (ub2)size;
  c->precision = (sb2)precision;
  c->scale = (signed char)(strcmp(kind, "float") == 0 ? -127 : scale);
  c->fraction = (ub1_t)fraction;
  c->leading = (ub1_t)leading;
  snprintf(c->owner, sizeof c->owner, "%s", owner);
  snprintf(c->type_name, sizeof c->type_name, "%s", type_name);
}

static void add_row(const char* rest) {
  const char* space = strchr(rest, ' ');
  if (space == NULL) return;
  char name[64];
  snprintf(name, sizeof name, "%.*s", (int)(space - rest), rest);
  struct result* r = result_named(name);
  if (r == NULL) return;
  char** rows = (char**)realloc((void*)r->rows, sizeof(char*) * (size_t)(r->row_count + 1));
  if (rows == NULL) return;
  r->rows = rows;
  r->rows[r->row_count++] = strdup(space + 1);
}

static void free_results(void) {
  for (int i = 0; i < scenario.result_count; ++i) {
    for (int j = 0; j < scenario.results[i].row_count; ++j) free(scenario.results[i].rows[j]);
    free((void*)scenario.results[i].rows);
  }
}

static void load_scenario(void) {
  int init_fail = scenario.init_fail;
  free_results();
  memset(&scenario, 0, sizeof scenario);
  scenario.init_fail = init_fail;
  strcpy(scenario.schema_action, "none");
  const char* path = getenv("ZEVRINDB_OIC_FAKE_SCENARIO");
  if (path == NULL) return;
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  char* line = NULL;
  size_t capacity = 0;
  while (getline(&line, &capacity, f) != -1) {
    chomp(line);
    if (strncmp(line, "column ", 7) == 0) {
      parse_column(line + 7);
    } else if (strncmp(line, "row ", 4) == 0) {
      add_row(line + 4);
    } else if (strncmp(line, "repeat ", 7) == 0) {
      char name[64];
      long times = 1;
      if (sscanf(line + 7, "%63s %ld", name, &times) == 2 && result_named(name) != NULL)
        result_named(name)->repeat = times;
    } else if (strncmp(line, "fail ", 5) == 0) {
      char name[64];
      int used = 0;
      long at = 0;
      if (sscanf(line + 5, "%63s %ld %n", name, &at, &used) >= 2 && used > 0 && result_named(name) != NULL) {
        struct result* r = result_named(name);
        r->fail_at = at;
        code_and_text(line + 5 + used, &r->fail_code, r->fail_text);
      }
    } else if (strcmp(line, "init fail") == 0) {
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
  free(line);
  fclose(f);
}

static sword fail(void* err, long code, const char* message) {
  struct error_handle* e = (struct error_handle*)err;
  if (e != NULL) {
    e->code = (int)code;
    // A message longer than the error's buffer is cut on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    snprintf(e->message, LINE, "ORA-%05ld: %s", code, message);
#pragma GCC diagnostic pop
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
  const char* check = !scenario.has_password                  ? "unchecked"
                      : strcmp(given, scenario.password) == 0 ? "match"
                                                              : "mismatch";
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
      if (strcmp(s->rule->action, "result") == 0) s->result = result_named(s->rule->message);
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

/* Attributes of a column parameter, as the reference types them. */
static sword column_attr(const struct column* c, void* value, ub4* size, ub4 attr) {
  switch (attr) {
    case 1:
      *(ub2*)value = c->size;
      return OK;
    case 2:
      *(ub2*)value = c->type;
      return OK;
    case 4:
      *(const char**)value = c->name;
      *size = (ub4)strlen(c->name);
      return OK;
    case 5:
      *(sb2*)value = c->precision;
      return OK;
    case 6:
      *(signed char*)value = c->scale;
      return OK;
    case 8:
      *(const char**)value = c->type_name;
      *size = (ub4)strlen(c->type_name);
      return OK;
    case 9:
      *(const char**)value = c->owner;
      *size = (ub4)strlen(c->owner);
      return OK;
    case 16:
      *(ub1_t*)value = c->fraction;
      return OK;
    case 17:
      *(ub1_t*)value = c->leading;
      return OK;
    case 32:
      *(ub1_t*)value = c->form;
      return OK;
    case 286:
      *(ub2*)value = c->type == 1 || c->type == 96 ? c->size : 0;
      return OK;
    default:
      return FAILED;
  }
}

sword OCIParamGet(const void* handle, ub4 handle_type, void* err, void** param, ub4 position) {
  (void)handle_type, (void)err;
  const struct statement* s = (const struct statement*)handle;
  /* Statements without a result set answer one VARCHAR2 column. */
  static struct column text_column = {"VALUE", 1, 1, 4000, 0, 0, 0, 0, "", ""};
  if (s->result == NULL) {
    if (position != 1) return FAILED;
    *param = &text_column;
    return OK;
  }
  if (position < 1 || (int)position > s->result->column_count) return FAILED;
  *param = (void*)&s->result->columns[position - 1];
  return OK;
}

sword OCIBindByPos(void* stmt, void** bind, void* err, ub4 position, void* value, sb4 value_size, ub2 type,
                   void* indicator, ub2* length, ub2* rcode, ub4 max_elements, ub4* elements, ub4 mode) {
  (void)err, (void)type, (void)indicator, (void)length, (void)rcode, (void)max_elements, (void)elements, (void)mode;
  char number[16], text_value[LINE];
  snprintf(number, sizeof number, "%u", position);
  copy_text(text_value, (const text*)value, (ub4)value_size);
  record("bind %s %s", number, text_value, "");
  *bind = stmt;
  return OK;
}

sword OCIAttrSet(void* handle, ub4 handle_type, void* value, ub4 size, ub4 attr, void* err) {
  (void)handle, (void)handle_type, (void)value, (void)size, (void)attr, (void)err;
  return OK; /* prefetching changes no answer */
}

sword OCIAttrGet(const void* handle, ub4 handle_type, void* value, ub4* size, ub4 attr, void* err) {
  (void)size, (void)err;
  if (handle_type == 53) return column_attr((const struct column*)handle, value, size, attr);
  if (attr == 9) {
    const struct statement* s = (const struct statement*)handle;
    *(ub4*)value = s->rule != NULL && strcmp(s->rule->action, "count") == 0 ? (ub4)s->rule->number : 0;
    return OK;
  }
  if (attr != 18) return FAILED;
  const struct statement* s = (const struct statement*)handle;
  *(ub4*)value = s->result != NULL ? (ub4)s->result->column_count : 1;
  return OK;
}

sword OCIDefineByPos2(void* stmt, void** define, void* err, ub4 position, void* value, int64_t value_size, ub2 type,
                      void* indicator, ub4* length, ub2* rcode, ub4 mode) {
  (void)err, (void)mode;
  struct statement* s = (struct statement*)stmt;
  if (position >= 1 && position <= MAX_COLUMNS) {
    s->defines[position - 1].buffer = value;
    s->defines[position - 1].size = value_size;
    s->defines[position - 1].type = type;
    s->defines[position - 1].indicator = (sb2*)indicator;
    s->defines[position - 1].length = length;
    s->defines[position - 1].rcode = rcode;
  }
  if (position != 1) {
    *define = s;
    return OK;
  }
  s->buffer = value;
  s->size = value_size;
  s->indicator = (sb2*)indicator;
  s->length = length;
  *define = s;
  return OK;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

/* Copies the next row into the defined buffers: text as given, binary
 * defines (SQLT_BIN) decoded from hex; values longer than a buffer are cut. */
static sword fetch_result(struct statement* s, void* err) {
  const struct result* r = s->result;
  if (r->fail_at > 0 && s->row + 1 == r->fail_at) {
    ++s->row;
    if (r->fail_code == 0) return FAILED;
    return fail(err, r->fail_code, r->fail_text);
  }
  if (r->row_count == 0 || s->row >= r->row_count * r->repeat) return NO_DATA;
  const char* field = r->rows[s->row % r->row_count];
  int cut = 0;
  ++s->row;
  for (int i = 0; i < r->column_count; ++i) {
    const char* end = strchr(field, '|');
    size_t n = end != NULL ? (size_t)(end - field) : strlen(field);
    if (s->defines[i].buffer != NULL) {
      char* out = (char*)s->defines[i].buffer;
      size_t room = (size_t)s->defines[i].size;
      if (n == 2 && strncmp(field, "\\N", 2) == 0) {
        *s->defines[i].indicator = -1;
      } else if (s->defines[i].type == 23) {
        size_t bytes = n / 2 < room ? n / 2 : room;
        for (size_t b = 0; b < bytes; ++b) out[b] = (char)(hex_digit(field[2 * b]) * 16 + hex_digit(field[2 * b + 1]));
        *s->defines[i].indicator = 0;
        *s->defines[i].length = (ub4)bytes;
      } else {
        char* value = malloc(n + 1);
        size_t m = 0;
        for (size_t k = 0; k < n; ++k) {
          if (field[k] == '\\' && k + 1 < n && field[k + 1] == 'n') {
            value[m++] = '\n';
            ++k;
          } else {
            value[m++] = field[k];
          }
        }
        /* As the reference says: a value cut to its buffer has return code 1406. */
        size_t chars = m < room - 1 ? m : room - 1;
        memcpy(out, value, chars);
        free(value);
        out[chars] = '\0';
        *s->defines[i].indicator = 0;
        *s->defines[i].length = (ub4)chars;
        if (s->defines[i].rcode != NULL) *s->defines[i].rcode = chars < m ? 1406 : 0;
        if (chars < m) cut = 1;
      }
    }
    field = end != NULL ? end + 1 : field + n;
  }
  return cut ? 1 : OK; /* OCI_SUCCESS_WITH_INFO */
}

sword OCIStmtFetch2(void* stmt, void* err, ub4 rows, ub2 orientation, sb4 offset, ub4 mode) {
  (void)rows, (void)orientation, (void)offset, (void)mode;
  struct statement* s = (struct statement*)stmt;
  record("fetch", "", "", "");
  if (s->result != NULL) return fetch_result(s, err);
  if (s->rule != NULL && strcmp(s->rule->action, "row") == 0 && !s->fetched) {
    s->fetched = 1;
    snprintf((char*)s->buffer, (size_t)s->size, "%s", s->rule->message);
    *s->indicator = 0;
    *s->length = (ub4)strlen((char*)s->buffer);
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
  *s->length = (ub4)strlen((char*)s->buffer);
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
