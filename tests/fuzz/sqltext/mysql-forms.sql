uSELECT 'a\'; DROP' # x
/*!50000 , 1 */ FROM `t;`