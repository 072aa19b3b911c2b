# Sourced by run-tests.sh: a MariaDB server of the tests' own on 127.0.0.1 and a free port, with
# its data in a temporary folder, run as an unprivileged user (the "mysql" account when the tests
# run as root), seeded from scripts/online-seed.sql. Three accounts, none of them root:
#   ZAM_TEST_RILLNET_USER/PASSWORD  reads and writes the online record database (no DDL),
#   ZAM_TEST_ZAMTOGO_USER/PASSWORD  reads, inserts and deletes in the collection service,
#   ZAM_TEST_MARIADB_ADMIN_USER/PASSWORD  makes the tests' private copies ("zt_" databases).
# ZAM_TEST_MARIADB_HOST/PORT give the address. `stop_mariadb` ends it and removes its folder.

mariadb_dir=
mariadb_pid=

mariadb_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mariadb_secret() {
  /usr/bin/python3 -c 'import secrets; print(secrets.token_hex(12))'
}

start_mariadb() {
  local source_dir=$1 user_args=() started=
  mariadb_dir=$(mktemp -d "/tmp/zam-mariadb-XXXXXX")
  chmod 755 "$mariadb_dir"
  if [ "$(id -u)" = 0 ]; then
    chown mysql:mysql "$mariadb_dir"
    user_args=(--user=mysql)
  fi
  if ! /usr/bin/mariadb-install-db --no-defaults --datadir="$mariadb_dir/data" "${user_args[@]}" \
      --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
      --innodb-flush-method=nosync --innodb-log-file-size=8M --innodb-buffer-pool-size=16M \
      --performance-schema=OFF >"$mariadb_dir/install.log" 2>&1; then
    echo "The tests' MariaDB server could not be set up:" >&2
    tail -20 "$mariadb_dir/install.log" >&2
    return 1
  fi
  local port
  port=$(mariadb_free_port)
  /usr/sbin/mariadbd --no-defaults --datadir="$mariadb_dir/data" "${user_args[@]}" \
    --bind-address=127.0.0.1 --port="$port" --socket="$mariadb_dir/socket" \
    --pid-file="$mariadb_dir/mariadbd.pid" --log-error="$mariadb_dir/error.log" \
    --skip-name-resolve --skip-log-bin --performance-schema=OFF \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=8M --innodb-flush-method=nosync \
    --innodb-flush-log-at-trx-commit=0 \
    --max-connections=300 >/dev/null 2>&1 &
  mariadb_pid=$!
  for _ in $(seq 150); do
    if /usr/bin/mariadb --no-defaults -S "$mariadb_dir/socket" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
      started=1
      break
    fi
    kill -0 "$mariadb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$started" ]; then
    echo "The tests' MariaDB server did not start:" >&2
    tail -20 "$mariadb_dir/error.log" >&2
    return 1
  fi

  local root_pw admin_pw rillnet_pw togo_pw
  root_pw=$(mariadb_secret); admin_pw=$(mariadb_secret); rillnet_pw=$(mariadb_secret); togo_pw=$(mariadb_secret)
  if ! {
    cat "$source_dir/scripts/online-seed.sql"
    cat <<SQL
CREATE USER 'zam_admin'@'127.0.0.1' IDENTIFIED BY '$admin_pw';
GRANT ALL PRIVILEGES ON \`zt\\_%\`.* TO 'zam_admin'@'127.0.0.1';
GRANT SELECT ON rillnet.* TO 'zam_admin'@'127.0.0.1';
GRANT SELECT ON zam.* TO 'zam_admin'@'127.0.0.1';
CREATE USER 'zam_rillnet'@'127.0.0.1' IDENTIFIED BY '$rillnet_pw';
GRANT SELECT, INSERT, UPDATE ON rillnet.* TO 'zam_rillnet'@'127.0.0.1';
GRANT SELECT, INSERT, UPDATE ON \`zt\\_rillnet\\_%\`.* TO 'zam_rillnet'@'127.0.0.1';
CREATE USER 'zam_togo'@'127.0.0.1' IDENTIFIED BY '$togo_pw';
GRANT SELECT, INSERT, DELETE ON zam.* TO 'zam_togo'@'127.0.0.1';
GRANT SELECT, INSERT, DELETE ON \`zt\\_zam\\_%\`.* TO 'zam_togo'@'127.0.0.1';
ALTER USER 'root'@'localhost' IDENTIFIED BY '$root_pw';
FLUSH PRIVILEGES;
SQL
  } | /usr/bin/mariadb --no-defaults -S "$mariadb_dir/socket" -uroot 2>"$mariadb_dir/seed.log"; then
    echo "The tests' MariaDB server could not be seeded:" >&2
    cat "$mariadb_dir/seed.log" >&2
    return 1
  fi
  export ZAM_TEST_MARIADB_HOST=127.0.0.1
  export ZAM_TEST_MARIADB_PORT=$port
  export ZAM_TEST_MARIADB_ADMIN_USER=zam_admin ZAM_TEST_MARIADB_ADMIN_PASSWORD=$admin_pw
  export ZAM_TEST_RILLNET_USER=zam_rillnet ZAM_TEST_RILLNET_PASSWORD=$rillnet_pw
  export ZAM_TEST_ZAMTOGO_USER=zam_togo ZAM_TEST_ZAMTOGO_PASSWORD=$togo_pw
}

stop_mariadb() {
  if [ -n "$mariadb_pid" ]; then
    kill "$mariadb_pid" 2>/dev/null
    wait "$mariadb_pid" 2>/dev/null
    mariadb_pid=
  fi
  if [ -n "$mariadb_dir" ]; then
    rm -rf "$mariadb_dir"
    mariadb_dir=
  fi
}
