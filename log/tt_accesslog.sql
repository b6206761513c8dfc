-- The access-log table of the period databases.
--
-- The template database "accesslog/acclogging_base.db" below the file
-- directory is made from this file (acclog-mktemplate); every period database
-- starts as a copy of it. The columns are those of a spool row, in the same
-- order. The library carries this file built in: edit it here only.
--
-- Statements end with ";". Times are local date-times YYYYMMDDhhmmss held as
-- text, so the expiry's range conditions compare them as text.

CREATE TABLE TT_ACCESSLOG (
    access_time     TEXT,
    proc_id         INTEGER,
    serial_no       INTEGER,
    remote_ip       TEXT,
    local_ip        TEXT,
    carrier_flg     TEXT,
    client          TEXT,
    sid_module      INTEGER,
    proc_outline    TEXT,
    exe_name        TEXT,
    cmd_name        TEXT,
    proc_result     INTEGER,
    proc_result_dtl TEXT,
    table_name      TEXT,
    target_col      TEXT,
    sid_user        INTEGER,
    login_username  TEXT
);

-- The expiry deletes and the queries select by time range.
CREATE INDEX TT_ACCESSLOG_access_time ON TT_ACCESSLOG (access_time);
