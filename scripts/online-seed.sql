-- The online services as the tests meet them: the online record database "rillnet" (records,
-- their tracks and cover file names) and the collection service "zam" (accounts and the copies
-- of their collections), with a few rows. Tests work on copies of these databases.
CREATE DATABASE rillnet CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE DATABASE zam CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;

CREATE TABLE rillnet.records (
  intcat INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cat VARCHAR(255) NOT NULL DEFAULT '', title VARCHAR(255) NOT NULL DEFAULT '',
  subtitle VARCHAR(255) NOT NULL DEFAULT '', artist VARCHAR(255) NOT NULL DEFAULT '',
  label VARCHAR(255) NOT NULL DEFAULT '', country VARCHAR(255) NOT NULL DEFAULT '',
  released VARCHAR(16) NOT NULL DEFAULT '', genre VARCHAR(255) NOT NULL DEFAULT '',
  speed VARCHAR(8) NOT NULL DEFAULT '', size VARCHAR(8) NOT NULL DEFAULT '',
  audio INT NOT NULL DEFAULT 0, records INT NOT NULL DEFAULT 1, notes TEXT,
  RI TINYINT NOT NULL DEFAULT 0, PIC TINYINT NOT NULL DEFAULT 0, BOOK TINYINT NOT NULL DEFAULT 0,
  LIMITED TINYINT NOT NULL DEFAULT 0, FOC TINYINT NOT NULL DEFAULT 0, BOOT TINYINT NOT NULL DEFAULT 0,
  BOX TINYINT NOT NULL DEFAULT 0, INS TINYINT NOT NULL DEFAULT 0, SPLIT TINYINT NOT NULL DEFAULT 0,
  WP TINYINT NOT NULL DEFAULT 0, NUM TINYINT NOT NULL DEFAULT 0, CV TINYINT NOT NULL DEFAULT 0,
  added TIMESTAMP NULL DEFAULT NULL, updated TIMESTAMP NULL DEFAULT NULL,
  KEY cat (cat), KEY title (title)
) ENGINE=InnoDB;

CREATE TABLE rillnet.tracks (
  intcat INT NOT NULL, cat VARCHAR(255) NOT NULL DEFAULT '', side INT NOT NULL, track INT NOT NULL,
  title VARCHAR(255) NOT NULL DEFAULT '', artist VARCHAR(255) NOT NULL DEFAULT '',
  length VARCHAR(16) NOT NULL DEFAULT '', genre VARCHAR(255) NOT NULL DEFAULT '',
  added TIMESTAMP NULL DEFAULT NULL,
  KEY intcat (intcat)
) ENGINE=InnoDB;

CREATE TABLE rillnet.covers (
  intcat INT NOT NULL, filename VARCHAR(255) NOT NULL, width INT NOT NULL, height INT NOT NULL,
  type VARCHAR(8) NOT NULL, added TIMESTAMP NULL DEFAULT NULL,
  KEY intcat (intcat)
) ENGINE=InnoDB;

CREATE TABLE zam.user (
  userid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  email VARCHAR(255) NOT NULL, password VARCHAR(255) NOT NULL,
  UNIQUE KEY email (email)
) ENGINE=InnoDB;

CREATE TABLE zam.records (
  userid INT NOT NULL, collection VARCHAR(255) NOT NULL,
  cat VARCHAR(255), title VARCHAR(255), subtitle VARCHAR(255), artist VARCHAR(255), label VARCHAR(255),
  country VARCHAR(255), released VARCHAR(16), genre VARCHAR(255), records INT, speed VARCHAR(8),
  size VARCHAR(8), audio VARCHAR(16), price DECIMAL(12,2), pricecurrentfrom DECIMAL(12,2),
  pricecurrento DECIMAL(12,2), buydate DATE, buyplace VARCHAR(255),
  RI TINYINT, BOOT TINYINT, BOOK TINYINT, BOX TINYINT, LIMITED TINYINT, SPLIT TINYINT, INS TINYINT,
  WP TINYINT, FOC TINYINT, PIC TINYINT, NUM TINYINT, PROMO TINYINT, CV TINYINT, CO TINYINT, SSP INT,
  WOC TINYINT, SS TINYINT, RW INT, SOC TINYINT, AGING INT, TPO TINYINT, STOC TINYINT, CORNERS INT,
  TOC TINYINT, GR TINYINT, EW TINYINT, SEW TINYINT, NAP TINYINT, RPW TINYINT, NW TINYINT, WOL TINYINT,
  SOL TINYINT, TOL TINYINT, LCD TINYINT, VVG INT, VAG INT, NOTE TEXT, gradecover VARCHAR(16),
  gradevinyl VARCHAR(16), RNKey INT, RNUpdated DATE, id INT NOT NULL,
  KEY owner (userid, collection, id)
) ENGINE=InnoDB;

CREATE TABLE zam.tracks (
  userid INT NOT NULL, collection VARCHAR(255) NOT NULL, id INT NOT NULL, cat VARCHAR(255),
  side INT, track INT, title VARCHAR(255), artist VARCHAR(255), length VARCHAR(16), genre VARCHAR(255),
  KEY owner (userid, collection, id)
) ENGINE=InnoDB;

CREATE TABLE zam.images (
  userid INT NOT NULL, collection VARCHAR(255) NOT NULL, id INT NOT NULL, image VARCHAR(255),
  tag VARCHAR(16),
  KEY owner (userid, collection, id)
) ENGINE=InnoDB;

-- A single match with three tracks and a front cover.
INSERT INTO rillnet.records (intcat, cat, title, subtitle, artist, label, country, released, genre, speed, size,
  audio, records, notes, RI, PIC, BOOK, LIMITED, FOC, BOOT, BOX, INS, SPLIT, WP, NUM, CV, added)
VALUES (1, 'HV 2001', 'Harbour Lights', 'Original Recording', 'The Tidewater Band', 'Harbour Vinyl', 'UK',
  '1971', 'Folk Rock', '33', '10', 3, 1, '', 1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, '2020-05-01 10:00:00');
INSERT INTO rillnet.tracks (intcat, cat, side, track, title, artist, length, genre, added) VALUES
  (1, 'HV 2001', 1, 1, 'Low Tide', 'The Tidewater Band', '3:12', 'Folk Rock', '2020-05-01 10:00:00'),
  (1, 'HV 2001', 1, 2, 'Pier Song', 'The Tidewater Band', '4:05', 'Folk Rock', '2020-05-01 10:00:00'),
  (1, 'HV 2001', 2, 1, 'High Water', 'The Tidewater Band', '5:40', 'Folk Rock', '2020-05-01 10:00:00');
INSERT INTO rillnet.covers (intcat, filename, width, height, type, added)
VALUES (1, 'hv2001_front.jpg', 400, 400, 'front', '2020-05-01 10:00:00');

-- Two records sharing a catalogue prefix.
INSERT INTO rillnet.records (intcat, cat, title, artist, label, country, released, genre, speed, size, audio,
  records, added)
VALUES (2, 'MX 100', 'Morning Express', 'Slow Train', 'Rail Records', 'DE', '1968', 'Blues', '45', '7', 1, 1,
  '2020-05-02 10:00:00'),
       (3, 'MX 1001', 'Evening Express', 'Slow Train', 'Rail Records', 'DE', '1969', 'Blues', '33', '12', 2, 2,
  '2020-05-02 10:00:00');

-- A title with an apostrophe.
INSERT INTO rillnet.records (intcat, cat, title, artist, label, country, released, genre, speed, size, audio,
  records, added)
VALUES (4, 'ON 7', 'O''Neil Blues', 'Ruth O''Neil', 'Shamrock', 'IE', '1975', 'Blues', '33', '12', 2, 1,
  '2020-05-03 10:00:00');

-- Hostile rows: a cover name that leaves the picture folder, a title that looks like a
-- placeholder of the record view, and a backslash before a quote.
INSERT INTO rillnet.records (intcat, cat, title, artist, label, country, released, genre, speed, size, audio,
  records, added)
VALUES (5, 'EV 1', 'x<%TITLE%>', 'Mallory', 'Trapdoor', 'US', '1999', 'Noise', '33', '12', 2, 1,
  '2020-05-04 10:00:00'),
       (6, 'EV 2', 'Back\\'' slash', 'Mallory \\''s Band', 'Trapdoor', 'US', '1999', 'Noise', '33', '12', 2, 1,
  '2020-05-04 10:00:00');
INSERT INTO rillnet.tracks (intcat, cat, side, track, title, artist, length, genre, added)
VALUES (6, 'EV 2', 1, 1, 'Quote\\'' me', 'Mallory', '1:00', 'Noise', '2020-05-04 10:00:00');
INSERT INTO rillnet.covers (intcat, filename, width, height, type, added)
VALUES (5, '../x.jpg', 400, 400, 'front', '2020-05-04 10:00:00');

-- An account of the collection service.
INSERT INTO zam.user (userid, email, password) VALUES (1, 'collector@example.org', 'vinyl');
