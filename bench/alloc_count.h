/* Counts the heap allocations of the benchmark program between a start and
 * a stop mark: malloc and its relatives are interposed, and operator new
 * reaches them too. */
#ifndef ALLOC_COUNT_H
#define ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

void allocation_count_start(void);
/* Allocations since the start mark. */
unsigned long long allocation_count_stop(void);

#ifdef __cplusplus
}
#endif

#endif
