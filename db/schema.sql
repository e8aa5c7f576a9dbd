-- The databases and tables the Osvika programs expect. Text columns are
-- latin1 and hold GBK bytes; the programs never convert them on the server.
-- Their collation is latin1_bin: the case-insensitive latin1 collations
-- fold GBK bytes (内 = 溱, 'a123' = 'A123'); README: migrating existing
-- databases.
-- Each database is created with its own CREATE DATABASE and USE line so
-- that tests can load the same schema under other names.

CREATE DATABASE IF NOT EXISTS `dolq` CHARACTER SET latin1 COLLATE latin1_bin;
USE `dolq`;

CREATE TABLE yhm (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  xm VARCHAR(40),
  xmpy VARCHAR(20),
  mm VARCHAR(64),
  gzrynb VARCHAR(4),
  qx VARCHAR(10),
  ksmpy_1 VARCHAR(40),
  ksm_1 VARCHAR(80),
  ksm VARCHAR(80),
  KEY yhm_login (xmpy),
  KEY yhm_dept (ksmpy_1, gzrynb)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE dw (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  dw_1 VARCHAR(120)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE ksm (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ksmpy VARCHAR(40),
  KEY ksm_code (ksmpy)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE zdmicd10 (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  zdm VARCHAR(200),
  zdmbm VARCHAR(20),
  zdmpy VARCHAR(100),
  sfxz BOOL NOT NULL DEFAULT FALSE,
  KEY zdmicd10_name (zdm),
  KEY zdmicd10_initials (zdmpy)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE DATABASE IF NOT EXISTS `jb` CHARACTER SET latin1 COLLATE latin1_bin;
USE `jb`;

CREATE TABLE cwbh (
  id INT,
  mc VARCHAR(20),
  byxm VARCHAR(40),
  byxb VARCHAR(4),
  byln VARCHAR(10),
  ryzd VARCHAR(200),
  myid VARCHAR(40),
  ksmpy VARCHAR(40),
  mmyid VARCHAR(40),
  KEY cwbh_dept (ksmpy)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE DATABASE IF NOT EXISTS `kvom` CHARACTER SET latin1 COLLATE latin1_bin;
USE `kvom`;

CREATE TABLE djmnl (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, -- the record; grxp.id and a re-add's id_pr point here
  sssj DATETIME, -- 时  间, the sampling time: the list's order, every date range
  hzzyh VARCHAR(20), -- 住院号, the hospital number, compared exactly
  hzxm VARCHAR(40), -- 患者名, the patient, from the bed list or typed
  xb VARCHAR(4), -- 性别, sex
  hzln INT, -- 年龄, age
  zs_1 VARCHAR(40), -- 经管医生, the managing doctor, a yhm.xm
  blzd VARCHAR(200), -- 病理诊断, the pathology diagnosis, a blzdm.xml or typed
  jbzd VARCHAR(200), -- 临床诊断, the clinical diagnosis, an lczdm.xml or typed
  zdys VARCHAR(40), -- 操作者, the operator: the creating user's yhm.xm
  czz VARCHAR(40), -- 引导者, who guided the ultrasound, a yhm.xm
  shcz VARCHAR(200), -- 并发症, the complication, an shcz.xml or typed
  sm TEXT, -- 备注, the remark
  xs VARCHAR(10), -- 报告 while the record has a report, else NULL
  xs_1 VARCHAR(10), -- 图 while the record has a picture, else NULL
  sftj BOOL NOT NULL DEFAULT FALSE, -- submitted: read-only from then on
  sfsc BOOL NOT NULL DEFAULT FALSE, -- discarded: left out of print and export
  sfdc BOOL NOT NULL DEFAULT FALSE, -- made by 再添加 (a further examination of the patient)
  id_pr INT, -- a re-add's earlier record; 0 for 添  加
  ksmpy VARCHAR(40), -- the department (yhm.ksmpy_1 of its user)
  ksmid VARCHAR(20), -- the pathology item, a ccnb.id
  tddx VARCHAR(200), -- the bed list's admission diagnosis (cwbh.ryzd), not shown
  hzidh VARCHAR(40), -- the bed list's patient id (cwbh.myid), not shown
  ssrq DATETIME, -- when the record was made, not shown
  osvika_token CHAR(32), -- random, written by the client with the row: finds it after a lost reply
  KEY djmnl_scope (ksmpy, ksmid, sssj),
  KEY djmnl_hospital_no (hzzyh),
  KEY djmnl_patient (hzxm),
  KEY djmnl_range (sssj, sftj, sfsc),
  UNIQUE KEY djmnl_token (osvika_token)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

-- What changed since a client last read its list. xgsj is the server's time
-- of the last insert or update of the record, set by the server on the node
-- that wrote it and replicated as a value, so every node holds the same
-- stamp. djmnl_removed gets, by triggers that cover every client (old ones
-- included), each record deleted or moved to another department or item,
-- under the department and item it left. A list is read again from both.
-- djmnl_changed has the stamp second, so that a read of what changed scans
-- only the department's recent entries while the lists' own reads keep
-- djmnl_scope (two equal columns, whose order ends in the id).
-- Existing databases: README, "Reading only what changed".
ALTER TABLE djmnl
  ADD xgsj TIMESTAMP(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6),
  ADD KEY djmnl_changed (ksmpy, xgsj, ksmid);

CREATE TABLE djmnl_removed (
  id INT NOT NULL,
  ksmpy VARCHAR(40),
  ksmid VARCHAR(20),
  xgsj TIMESTAMP(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  PRIMARY KEY (id, xgsj),
  KEY djmnl_removed_scope (ksmpy, ksmid, xgsj)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TRIGGER djmnl_note_deleted AFTER DELETE ON djmnl FOR EACH ROW
  INSERT IGNORE INTO djmnl_removed (id, ksmpy, ksmid) VALUES (OLD.id, OLD.ksmpy, OLD.ksmid);

CREATE TRIGGER djmnl_note_moved AFTER UPDATE ON djmnl FOR EACH ROW
  INSERT IGNORE INTO djmnl_removed (id, ksmpy, ksmid)
  SELECT OLD.id, OLD.ksmpy, OLD.ksmid FROM DUAL
  WHERE NOT (OLD.ksmpy <=> NEW.ksmpy AND OLD.ksmid <=> NEW.ksmid);

CREATE TABLE grxp (
  iid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  id INT,
  xrnb VARCHAR(10),
  bt VARCHAR(100),
  byxm VARCHAR(40),
  gzz_2 LONGBLOB,
  gzz_1 LONGBLOB,
  osvika_token CHAR(32), -- random, written by the client with the row: finds it after a lost reply
  UNIQUE KEY grxp_token (osvika_token),
  KEY grxp_record (id, xrnb)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE ccnb (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ksmpy VARCHAR(40),
  xml VARCHAR(100),
  KEY ccnb_dept (ksmpy)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin AUTO_INCREMENT=100000;

-- xmpy holds the initials of xml, up to 255 characters.
-- Existing databases: ALTER TABLE blzdm MODIFY xmpy VARCHAR(255);
CREATE TABLE blzdm (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ksmpy VARCHAR(40),
  ksmid VARCHAR(20),
  xml VARCHAR(200),
  xms VARCHAR(20),
  xmpy VARCHAR(255),
  KEY blzdm_scope (ksmpy, ksmid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

-- xmpy holds the initials of xml, up to 255 characters.
-- Existing databases: ALTER TABLE lczdm MODIFY xmpy VARCHAR(255);
CREATE TABLE lczdm (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ksmpy VARCHAR(40),
  ksmid VARCHAR(20),
  xml VARCHAR(200),
  xms VARCHAR(20),
  xmpy VARCHAR(255),
  KEY lczdm_scope (ksmpy, ksmid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE shcz (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  ksmpy VARCHAR(40),
  ksmid VARCHAR(20),
  xml VARCHAR(200),
  KEY shcz_scope (ksmpy, ksmid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE sj (
  bb_kvom INT
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE DATABASE IF NOT EXISTS `mervane` CHARACTER SET latin1 COLLATE latin1_bin;
USE `mervane`;

-- wj_kvom_sig: detached Ed25519 signature of wj_kvom, checked by update.
-- Existing databases: ALTER TABLE sj ADD wj_kvom_sig BLOB;
CREATE TABLE sj (
  wj_kvom LONGBLOB,
  wj_kvom_sig BLOB
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;
