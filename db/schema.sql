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
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  sssj DATETIME,
  hzzyh VARCHAR(20),
  hzxm VARCHAR(40),
  xb VARCHAR(4),
  hzln INT,
  zs_1 VARCHAR(40),
  blzd VARCHAR(200),
  jbzd VARCHAR(200),
  zdys VARCHAR(40),
  czz VARCHAR(40),
  shcz VARCHAR(200),
  sm TEXT,
  xs VARCHAR(10),
  xs_1 VARCHAR(10),
  sftj BOOL NOT NULL DEFAULT FALSE,
  sfsc BOOL NOT NULL DEFAULT FALSE,
  sfdc BOOL NOT NULL DEFAULT FALSE,
  id_pr INT,
  ksmpy VARCHAR(40),
  ksmid VARCHAR(20),
  tddx VARCHAR(200),
  hzidh VARCHAR(40),
  ssrq DATETIME,
  KEY djmnl_scope (ksmpy, ksmid, sssj),
  KEY djmnl_hospital_no (hzzyh),
  KEY djmnl_patient (hzxm),
  KEY djmnl_range (sssj, sftj, sfsc)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin;

CREATE TABLE grxp (
  iid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  id INT,
  xrnb VARCHAR(10),
  bt VARCHAR(100),
  byxm VARCHAR(40),
  gzz_2 LONGBLOB,
  gzz_1 LONGBLOB,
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
