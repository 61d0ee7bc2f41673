"""read_run: the results of one ppmcov working directory as numpy arrays,
read by the same parsers as ppmcov-summary."""

import types

from . import columns, load


def read_run(directory="."):
    """Everything a run in DIRECTORY wrote so far, as a record with:

    trace       dict of 1-d arrays over the periodic post-burn-in records:
                'iter', 'K', 'alpha', 'eta' (and 'mean', 'S', 'B' with one
                response column); None without par.mdp
    partitions  {'iter', 'labels'}: the sampled partitions at the
                iterations of trace, labels records x n in the original
                data order (order.txt of a chain is applied)
    member      {'iter', 'K', 'labels'}: every record of member.mdp,
                including the one the end of the run appends
    hyper       {'mean', 'S', 'B'} -> {'iter', 'values'}, values a
                records x (p0 or p0*p0) array (either form of response)
    mu          {'iter', 'K', 'sizes'}: cluster sizes of every mu.mdp record
    nclass      counts[k] = post-burn-in iterations that ended with k
                clusters (pj.mdp)
    density     {'y', 'x', 'p', 'S', 'pi', 'Si'}: grid, covariate vectors,
                averaged density and survival (nx x ny), per-update blocks
                (updates x nx x ny, the repeated last block left out)
    draws       {'x', 'draws'}: predictive draws, updates x nx x p0
    loglik      {'iter', 'draws', 'lik', 'inv', 'mean', 'var'}: the running
                log-likelihood summaries of loglik.mdp, one entry per
                observation in the original data order
    loglik_draws  {'iter', 'll'}: loglik-draws.mdp, ll records x n in the
                original data order
    settings    what init.mdp says (n, p0, niter, ...); columns: the
                columns.txt of ppmcov-prepare (or None); order: the chain's
                original rows (0-based) or None
    messages    files that were missing, malformed or unfinished
    Missing files give None."""
    ch = load.load_chain(directory)
    hyper = {k[:-4]: ch.get(k) for k in ("mean.mdp", "S.mdp", "B.mdp")}
    cols = columns.read_columns(directory)
    return types.SimpleNamespace(
        dir=directory,
        trace=load.trace_table(ch),
        partitions=load.sampled_partitions(ch),
        member=ch["member"],
        hyper=hyper,
        mu=ch.get("mu"),
        nclass=ch["pj"],
        density=ch["py"],
        draws=ch["pyvec"],
        loglik=ch["loglik"],
        loglik_draws=ch["loglik_draws"],
        settings=ch["settings"],
        columns=cols,
        order=ch["order"],
        messages=list(ch["messages"]))
